#!/usr/bin/env bash
# Installs what is missing, configures, builds the whole tree and runs every test with CTest.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${LUMIVO_BUILD_DIR:-build}
JOBS=${LUMIVO_JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$JOBS" --timeout 900
