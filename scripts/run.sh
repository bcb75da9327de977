#!/usr/bin/env bash
# Installs what is missing, builds the tree and starts the server's main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${LUMIVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

SERVER="$BUILD_DIR/bin/lumivo-fleetrun"
if [ ! -x "$SERVER" ]; then
  echo "run.sh: the libraries and tools are built in $BUILD_DIR; the server program lumivo-fleetrun is not part of the tree yet, so there is nothing to start."
  ls "$BUILD_DIR/bin" "$BUILD_DIR/lib/lumivo" 2>/dev/null || true
  exit 0
fi
exec "$SERVER" "$@"
