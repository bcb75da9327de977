#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the file readers (images, their metadata, PDFs) with clang and
# the sanitizers in a build folder of their own, and runs each for a while over its corpus. A
# harness that finds a fault writes the input to <build>/fuzz/artifacts/ and starts again, until
# its time is up.
#
#   scripts/fuzz-readers.sh [SECONDS] [SEEDS_DIR]
#
# SECONDS (default 1800) is each harness's time. SEEDS_DIR (default <build>/seeds, made by
# scripts/fuzz-readers-seeds.py when it does not exist) holds image/, metadata/ and pdf/ folders
# of small valid files (metadata/ files start with a byte choosing the harness's road, see
# MetadataFuzz.cpp); a file <folder>.dict beside a folder is the fuzzer's dictionary for it.
# LUMIVO_FUZZ_BUILD_DIR (default build-fuzz), LUMIVO_JOBS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-1800}
BUILD_DIR=${LUMIVO_FUZZ_BUILD_DIR:-build-fuzz}
SEEDS=${2:-$BUILD_DIR/seeds}
JOBS=${LUMIVO_JOBS:-3}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_FUZZ=ON \
  -DLUMIVO_BUILD_TESTS=OFF -DLUMIVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target ImageSourceFuzz MetadataFuzz PdfDocumentFuzz

[[ -d "$SEEDS" ]] || scripts/fuzz-readers-seeds.py "$SEEDS"
mkdir -p "$BUILD_DIR/fuzz/artifacts"
# Freed pixel buffers of tens of megabytes would otherwise sit in the quarantine until the memory
# limit is reached by memory nothing holds.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
source scripts/fuzz-run.sh
run ImageSourceFuzz "$SEEDS/image" &
run MetadataFuzz "$SEEDS/metadata" &
run PdfDocumentFuzz "$SEEDS/pdf" &
wait
