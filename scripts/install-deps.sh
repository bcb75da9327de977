#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the tree needs.
# Non-interactive; does nothing when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 5
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qttools5-dev qttools5-dev-tools
  libqt5opengl5-dev
  # imaging and inference
  libopencv-dev libonnx-dev libprotobuf-dev protobuf-compiler python3-onnx
  libsvm-dev libtinyxml2-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev libheif-dev libheif-examples
  libraw-dev liblcms2-dev libexiv2-dev
  # documents, storage, data
  libpodofo-dev libsqlite3-dev libjsoncpp-dev zlib1g-dev libssl-dev
  zip unzip
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libimage-exiftool-perl imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
