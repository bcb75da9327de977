#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the server's intake from outside (the message stream of remote
# clients and workers, job manifests, imported channel files) with clang and the sanitizers in the
# file readers' fuzz build folder, and runs each for a while over its corpus. A harness that finds
# a fault writes the input to <build>/fuzz/artifacts/ and starts again, until its time is up.
#
#   scripts/fuzz-server.sh [SECONDS] [SEEDS_DIR]
#
# SECONDS (default 1800) is each harness's time. SEEDS_DIR (default <build>/server-seeds, written
# by the build's ServerIntakeSeeds when it does not exist) holds message/, manifest/ and channel/
# folders (see ServerIntakeSeeds.cpp for what their first bytes mean); a file <folder>.dict beside
# a folder is the fuzzer's dictionary for it.
# LUMIVO_FUZZ_BUILD_DIR (default build-fuzz), LUMIVO_JOBS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-1800}
BUILD_DIR=${LUMIVO_FUZZ_BUILD_DIR:-build-fuzz}
SEEDS=${2:-$BUILD_DIR/server-seeds}
JOBS=${LUMIVO_JOBS:-3}
# The harnesses work in a private folder of their own, so every path handed to them is absolute.
BUILD_DIR=$(realpath -m "$BUILD_DIR")
SEEDS=$(realpath -m "$SEEDS")

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_FUZZ=ON \
  -DLUMIVO_BUILD_TESTS=OFF -DLUMIVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target ServerMessageFuzz JobManifestFuzz ChannelFileFuzz ServerIntakeSeeds

if [[ ! -d "$SEEDS" ]]; then
  ASAN_OPTIONS=detect_leaks=0 "$BUILD_DIR/fuzz/ServerIntakeSeeds" "$SEEDS"
  cp server/channels/fuzz/*.dict "$SEEDS/"
fi
mkdir -p "$BUILD_DIR/fuzz/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
source scripts/fuzz-run.sh
run ServerMessageFuzz "$SEEDS/message" &
run JobManifestFuzz "$SEEDS/manifest" &
run ChannelFileFuzz "$SEEDS/channel" &
wait
