#!/usr/bin/env bash
# Fetches the photographs of the quality measure: each Debian package of photo_sources.txt by name
# and pinned version (apt-get download), unpacked with dpkg-deb -x under <dest>/src/, nothing
# installed; then writes every listed photograph as a JPEG (quality 95, sRGB, at most 1600 pixels
# on the longer side, no metadata) to <dest>/<split>/<name>.jpg. Nothing of it is committed.
#
#   bench/quality/fetch_photos.sh [dest]          (default: build/quality-photos)
#
# Needs ImageMagick's convert, and edje_decc (libedje-bin) for the theme backgrounds packed in .edj
# files. Run again, it fetches only what is missing. A pinned version that the archive no longer
# serves fails loudly rather than measuring something else.
set -euo pipefail
cd "$(dirname "$0")/../.."
LIST=$PWD/bench/quality/photo_sources.txt
DEST=${1:-build/quality-photos}
mkdir -p "$DEST/debs" "$DEST/src" "$DEST/tuning" "$DEST/heldout"
DEST=$(cd "$DEST" && pwd)
command -v convert >/dev/null || { echo "fetch_photos: convert is missing (imagemagick)" >&2; exit 1; }

unpack() {
  local name=$1 version=$2 folder="$DEST/src/$1" deb
  if [ -f "$folder/.version" ] && [ "$(cat "$folder/.version")" = "$version" ]; then return; fi
  # apt-get download names the file with the epoch's colon escaped.
  deb=$(ls "$DEST/debs/${name}_"*.deb 2>/dev/null | grep -F -e "_${version#*:}_" -e "%3a${version#*:}_" | head -n 1 || true)
  if [ -z "$deb" ]; then
    echo "fetch: $name $version"
    (cd "$DEST/debs" && apt-get download -q "$name=$version")
    deb=$(ls "$DEST/debs/${name}_"*.deb | grep -F -e "_${version#*:}_" -e "%3a${version#*:}_" | head -n 1)
  fi
  rm -rf "$folder"
  mkdir -p "$folder"
  dpkg-deb -x "$deb" "$folder"
  echo "$version" >"$folder/.version"
}

# A theme background holds one photograph at many sizes; the one about 1280 wide is taken.
from_edj() {
  local edj=$1 out=$2 work picked
  command -v edje_decc >/dev/null || { echo "fetch_photos: edje_decc is missing (libedje-bin)" >&2; exit 1; }
  work=$(mktemp -d)
  cp "$edj" "$work/bg.edj"
  (cd "$work" && edje_decc bg.edj >/dev/null 2>&1) || true
  picked=$(ls "$work"/bg/img-12[0-9][0-9]x*.png "$work"/bg/img-13[0-9][0-9]x*.png 2>/dev/null | head -n 1 || true)
  if [ -z "$picked" ]; then
    rm -rf "$work"
    echo "fetch_photos: nothing decoded from $edj" >&2
    exit 1
  fi
  convert "$picked" -strip -quality 95 "$out"
  rm -rf "$work"
}

count=0
while read -r split package version kind member; do
  case "$split" in '' | \#*) continue ;; esac
  unpack "$package" "$version"
  if [ "$split" = profile ]; then
    mkdir -p "$DEST/profile"
    cp "$DEST/src/$package/$member" "$DEST/profile/"
    continue
  fi
  base=$(basename "$member")
  out="$DEST/$split/${base%.*}.jpg"
  count=$((count + 1))
  [ -s "$out" ] && continue
  src="$DEST/src/$package/$member"
  [ -f "$src" ] || { echo "fetch_photos: $package has no $member" >&2; exit 1; }
  if [ "${member##*.}" = edj ]; then
    from_edj "$src" "$out"
  else
    convert "$src" -auto-orient -colorspace sRGB -type TrueColor -resize '1600x1600>' -strip -quality 95 "$out"
  fi
done <"$LIST"
echo "fetch_photos: $count photographs in $DEST/tuning and $DEST/heldout"
