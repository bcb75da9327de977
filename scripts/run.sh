#!/usr/bin/env bash
# scripts/run.sh [FOLDER]: installs what is missing, builds the tree, prepares FOLDER (default
# ~/Fleetrun) with input, output, rejected and originals folders and a hot-folder channel on
# FOLDER/input, then starts the server headless. JPEGs dropped into FOLDER/input come out corrected
# in FOLDER/output. Stop the server with Ctrl-C: it saves its channels and ends its workers.
set -euo pipefail
cd "$(dirname "$0")/.."

FOLDER=${1:-"$HOME/Fleetrun"}

bash scripts/install-deps.sh

BUILD_DIR=${LUMIVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target lumivo-fleetrun lumivo-fleetrun-setup tonewright fr-remote

"$BUILD_DIR/bin/lumivo-fleetrun-setup" "$FOLDER"

echo
echo "Fleetrun is starting. Drop JPEG files into:"
echo "    $FOLDER/input"
echo "Corrected images appear in $FOLDER/output, originals move to $FOLDER/originals,"
echo "files that cannot be corrected go to $FOLDER/rejected. Logs: ~/.local/share/Lumivo/Lumivo Shared/."
echo "Remote jobs: fr-remote --fr <this host>:8001 -c <target channel> -p <path>. Stop with Ctrl-C."
echo

# The server refuses arguments (they belong to its command-line mode, "--cli"); with no display
# it runs on Qt's offscreen platform by itself.
exec "$BUILD_DIR/bin/lumivo-fleetrun"
