#!/usr/bin/env bash
# Builds the tree with LUMIVO_ASAN (AddressSanitizer and UndefinedBehaviorSanitizer, with
# float-cast-overflow) in a build folder of its own and runs sections of tests and fuzz runs under
# it. Every sanitizer report ends the process that makes it, so any report fails the run.
#
#   scripts/sanitize.sh                  every section
#   scripts/sanitize.sh engine [...]     the named sections (engine, ai_messages, ai_graphs, faces,
#                                        sidecars, toolwidgets)
#
# LUMIVO_ASAN_BUILD_DIR (default build-asan), LUMIVO_JOBS (default 4); each section names its own
# further settings. A section is a function section_<name> below; main runs them all in name
# order.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${LUMIVO_ASAN_BUILD_DIR:-build-asan}
JOBS=${LUMIVO_JOBS:-4}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen

configure() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_ASAN=ON \
    -DLUMIVO_BUILD_TESTS=ON -DLUMIVO_BUILD_BENCH=OFF >/dev/null
}

build() {
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@"
}

# The tests of the executables whose names match the regular expression (their CTest label).
run_tests_of() {
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 900 -L "$1"
}

# ---- section: engine ------------------------------------------------------------------------
# The correction engine's tests, then the seeded fuzz run over its interface (parameter records,
# preset texts, image descriptors), each case in its own process.
# LUMIVO_ENGINE_FUZZ_CASES (default 4000), LUMIVO_ENGINE_FUZZ_SEED (default 20240611).
section_engine() {
  local tests=(lmv_core_tests lmv_range_tests lmv_analysis_tests lmv_noise_tests lmv_imaging_tests
               lmv_imagingcore_tests lmv_api_tests lmv_api_c_dlopen_test)
  build LumivoPro "${tests[@]}" lmv_engine_fuzz
  run_tests_of "^($(IFS='|'; echo "${tests[*]}"))\$"
  "$BUILD_DIR/tests/lmv_engine_fuzz" --seed "${LUMIVO_ENGINE_FUZZ_SEED:-20240611}" \
    --cases "${LUMIVO_ENGINE_FUZZ_CASES:-4000}" --jobs "$JOBS" --time-limit 120
}

# ---- section: ai_messages -------------------------------------------------------------------
# The AI library, the check of user containers and the message reader: their tests, then seeded
# fuzz rounds with other seeds than ordinary CI's, every case in its own process: containers
# through createLMVAIEngine and processImage, message streams whole and in pieces through real
# local sockets. Allocations beyond 2 GiB count as reports: no model or message of the system
# needs one, so a hostile input that asks for one is found.
# LUMIVO_AI_FUZZ_CASES (default 10000), LUMIVO_MESSAGE_FUZZ_CASES (default 12000),
# LUMIVO_AI_MESSAGES_FUZZ_SEED (default 11).
section_ai_messages() {
  local tests=(ai_tests ai_library_tests ai_containercheck_tests lmv_messages_tests)
  build LMVAIEngine lmvai-check-container lmvai_crashing_checker ai_container_fuzz \
    messages_stream_fuzz "${tests[@]}"
  run_tests_of "^($(IFS='|'; echo "${tests[*]}"))\$"
  local seed=${LUMIVO_AI_MESSAGES_FUZZ_SEED:-11}
  local options="$ASAN_OPTIONS:max_allocation_size_mb=2048:allocator_may_return_null=0"
  ASAN_OPTIONS=$options "$BUILD_DIR/tests/ai_container_fuzz" --seed "$seed" \
    --cases "${LUMIVO_AI_FUZZ_CASES:-10000}" --jobs "$JOBS" --seconds 120 \
    --keep "$BUILD_DIR/fuzz-failures/containers"
  ASAN_OPTIONS=$options "$BUILD_DIR/tests/messages_stream_fuzz" --seed "$seed" \
    --cases "${LUMIVO_MESSAGE_FUZZ_CASES:-12000}" --jobs "$JOBS" --seconds 120 \
    --keep "$BUILD_DIR/fuzz-failures/messages"
}

# ---- section: ai_graphs ----------------------------------------------------------------------
# The network check and the importer behind it: the seeded fuzz round with every case a network
# generated node by node (windows, blocks, axes, sizes and pads at the edges of what the check
# takes, over shapes only inference finds or the network leaves open), imported and, when it
# loads, run once; some through a container and createLMVAIEngine. The last summary line gives
# the count of generated networks.
# LUMIVO_AI_GRAPH_FUZZ_CASES (default 20000), LUMIVO_AI_GRAPH_FUZZ_SEED (default 46).
section_ai_graphs() {
  build LMVAIEngine ai_container_fuzz
  local options="$ASAN_OPTIONS:max_allocation_size_mb=2048:allocator_may_return_null=0"
  LUMIVO_AI_FUZZ_GRAPHS_ONLY=1 ASAN_OPTIONS=$options "$BUILD_DIR/tests/ai_container_fuzz" \
    --seed "${LUMIVO_AI_GRAPH_FUZZ_SEED:-46}" --cases "${LUMIVO_AI_GRAPH_FUZZ_CASES:-20000}" \
    --jobs "$JOBS" --seconds 120 --keep "$BUILD_DIR/fuzz-failures/graphs"
}

# ---- section: sidecars ------------------------------------------------------------------------
# The sidecar and open-file tests: damaged, truncated and oversized sidecars read and kept aside,
# saves racing each other, saver processes killed and limited. They draw nothing, so they run on
# the minimal platform: the offscreen one leaves its screen behind at exit, which the leak checker
# reports (also when the build lists the tests).
section_sidecars() {
  QT_QPA_PLATFORM=minimal build lmv_openfiles_tests openfiles_sidecar_saver
  QT_QPA_PLATFORM=minimal "$BUILD_DIR/tests/lmv_openfiles_tests" --gtest_brief=1
}

# ---- section: faces -------------------------------------------------------------------------
# The auto-crop and face-retouch tests: eyes in one pixel, images too narrow for the head search,
# faces cut by the image edge, landmarks far outside it, 16-bit buffers, operations that fail
# part-way. The detector tests need the npm packages in this build folder (scripts/install-deps.sh
# with LUMIVO_BUILD_DIR set to it); without them they are skipped.
section_faces() {
  build lmv_faces_tests lmv_retouch_tests
  "$BUILD_DIR/tests/lmv_faces_tests" --gtest_brief=1
  "$BUILD_DIR/tests/lmv_retouch_tests" --gtest_brief=1
}

# ---- section: toolwidgets ---------------------------------------------------------------------
# The tool-panel widgets and the selective-colour panel: value controls, hue sliders, dialogs,
# panels built and torn down (event filters that outlive parts of what they watch), on the
# minimal platform for the reason given above.
section_toolwidgets() {
  QT_QPA_PLATFORM=minimal build lmv_toolwidgets_tests lmv_toolpanels_tests
  QT_QPA_PLATFORM=minimal "$BUILD_DIR/tests/lmv_toolwidgets_tests" --gtest_brief=1
  QT_QPA_PLATFORM=minimal "$BUILD_DIR/tests/lmv_toolpanels_tests" --gtest_brief=1
}

# ---- main -----------------------------------------------------------------------------------
main() {
  local sections=("$@")
  if [ ${#sections[@]} -eq 0 ]; then
    mapfile -t sections < <(declare -F | awk '{ print $3 }' | sed -n 's/^section_//p')
  fi
  for name in "${sections[@]}"; do
    if ! declare -F "section_$name" >/dev/null; then
      echo "sanitize.sh: no section '$name'" >&2
      exit 2
    fi
  done
  configure
  for name in "${sections[@]}"; do
    echo "== sanitize: $name"
    "section_$name"
  done
  echo "sanitize.sh: no sanitizer report in: ${sections[*]}"
}

main "$@"
