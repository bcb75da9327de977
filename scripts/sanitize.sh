#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer (LUMIVO_ASAN) in a build
# folder of its own and runs each subsystem's tests and larger seeded fuzz rounds under them.
# Any sanitizer report, crash, time-out or failed test makes the script fail.
#
# Usage: scripts/sanitize.sh [section...]   (no section: all of them)
#   ai-messages   the AI library, the container check and the message reader
# Environment: LUMIVO_ASAN_BUILD_DIR (default build-asan), LUMIVO_JOBS (default 4), and per
# section the case counts of its fuzz rounds (see the section).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${LUMIVO_ASAN_BUILD_DIR:-build-asan}
JOBS=${LUMIVO_JOBS:-4}

# Reports end the process with an error; allocations beyond 2 GiB count as reports (no model or
# message of this system needs one), so a hostile input that asks for one is found.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:max_allocation_size_mb=2048:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen

configure() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_ASAN=ON \
    -DLUMIVO_BUILD_TESTS=ON -DLUMIVO_BUILD_BENCH=OFF >/dev/null
}

run() {
  echo "sanitize: $*"
  "$@"
}

# ---- section: AI library, container check, message reader ----------------------------------
# Tests of the AI library and of the message stream, then fuzz rounds with seeds other than the
# ordinary CI's (ai: seed 7, messages: seed 1), every case in its own process.
AI_FUZZ_CASES=${LUMIVO_AI_FUZZ_CASES:-20000}
MESSAGE_FUZZ_CASES=${LUMIVO_MESSAGE_FUZZ_CASES:-20000}

section_ai_messages() {
  cmake --build "$BUILD_DIR" -j "$JOBS" --target LMVAIEngine lmvai-check-container \
    ai_tests ai_library_tests ai_containercheck_tests lmvai_crashing_checker ai_container_fuzz \
    lmv_messages_tests messages_stream_fuzz
  local tests="$BUILD_DIR/tests"
  run "$tests/ai_tests" --gtest_brief=1
  run "$tests/ai_library_tests" --gtest_brief=1
  run "$tests/ai_containercheck_tests" --gtest_brief=1
  run "$tests/lmv_messages_tests" --gtest_brief=1
  run "$tests/ai_container_fuzz" --seed 11 --cases "$AI_FUZZ_CASES" --jobs "$JOBS" \
    --seconds 120 --keep "$BUILD_DIR/fuzz-failures/containers"
  run "$tests/messages_stream_fuzz" --seed 11 --cases "$MESSAGE_FUZZ_CASES" --jobs "$JOBS" \
    --seconds 120 --keep "$BUILD_DIR/fuzz-failures/messages"
}

# ---- sections to run --------------------------------------------------------------------------
SECTIONS=("$@")
if [ ${#SECTIONS[@]} -eq 0 ]; then
  SECTIONS=(ai-messages)
fi

configure
for section in "${SECTIONS[@]}"; do
  case "$section" in
    ai-messages) section_ai_messages ;;
    *) echo "sanitize: unknown section $section" >&2; exit 2 ;;
  esac
done
echo "sanitize: no reports"
