#!/usr/bin/env bash
# The quality measure through the real server: the copies of every photograph of one split go into
# the hot folder of the channel that lumivo-fleetrun-setup makes (its preset: the one the set-up
# program names), the real lumivo-fleetrun and its tonewright workers correct them, and the same
# copies go through `convert -auto-level`; lmv_quality_measure prints the figures side by side.
#
#   bench/quality/run_quality.sh PHOTOS SPLIT [WORK]
#
# PHOTOS is what fetch_photos.sh wrote (PHOTOS/<split>/*.jpg, PHOTOS/profile/AdobeRGB1998.icc);
# SPLIT is tuning or heldout. WORK (default: a new temporary folder) keeps the copies, both
# outputs and the server's logs. Needs the built lumivo-fleetrun, lumivo-fleetrun-setup, tonewright
# and lmv_quality_measure (LUMIVO_BUILD_DIR, default build) and ImageMagick's convert.
# LUMIVO_QUALITY_JOBS, when set, is how many convert processes make the copies (else four) and how
# many workers the server runs (else its own choice), for a machine shared with other work.
#
# The copies of each photograph <p>: <p>__good (the photograph re-saved at quality 92); one stop
# under and one over (linear light halved, doubled), flat (levels squeezed to 20-80 %), warm and
# cool (linear red and blue scaled by 1.15/0.82 or 0.85/1.20); pair-a (the photograph with an
# Adobe RGB (1998) profile embedded, values unchanged), pair-b (pair-a decoded and saved again at
# the same quality, same profile), pair-c (pair-a one level brighter); mirror (left to right).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 2 ] || { echo "usage: bench/quality/run_quality.sh PHOTOS SPLIT [WORK]" >&2; exit 2; }
PHOTOS=$(cd "$1" && pwd)
SPLIT=$2
BUILD_DIR=${LUMIVO_BUILD_DIR:-build}
BIN=$(cd "$BUILD_DIR/bin" && pwd)
MEASURE=$(cd "$BUILD_DIR/bench" && pwd)/lmv_quality_measure
TIMEOUT=${LUMIVO_QUALITY_TIMEOUT:-1800}
JOBS=${LUMIVO_QUALITY_JOBS:-}
PROFILE=$PHOTOS/profile/AdobeRGB1998.icc
WORK=${3:-$(mktemp -d "${TMPDIR:-/tmp}/fleetrun-quality.XXXXXX")}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
say() { printf 'run_quality: %s\n' "$*" >&2; }
[ -f "$PROFILE" ] || { say "no $PROFILE (run fetch_photos.sh)"; exit 1; }
for tool in "$BIN/lumivo-fleetrun" "$BIN/lumivo-fleetrun-setup" "$BIN/tonewright" "$MEASURE"; do
  [ -x "$tool" ] || { say "$tool is not built"; exit 1; }
done

ORIG=$WORK/originals-good
INPUTS=$WORK/inputs
AUTO=$WORK/autolevel

# The copies, made in parallel by up to four convert processes (LUMIVO_QUALITY_JOBS).
make_copies() {
  local src=$1 p out lin
  p=$(basename "$src" .jpg)
  out=$INPUTS/$p
  cp "$src" "$ORIG/$p.jpg"
  lin=(-colorspace RGB)
  convert "$src" -quality 92 "${out}__good.jpg"
  convert "$src" "${lin[@]}" -evaluate multiply 0.5 -colorspace sRGB -quality 92 "${out}__under.jpg"
  convert "$src" "${lin[@]}" -evaluate multiply 2 -colorspace sRGB -quality 92 "${out}__over.jpg"
  convert "$src" +level 20%,80% -quality 92 "${out}__flat.jpg"
  convert "$src" "${lin[@]}" -channel R -evaluate multiply 1.15 -channel B -evaluate multiply 0.82 +channel \
    -colorspace sRGB -quality 92 "${out}__warm.jpg"
  convert "$src" "${lin[@]}" -channel R -evaluate multiply 0.85 -channel B -evaluate multiply 1.20 +channel \
    -colorspace sRGB -quality 92 "${out}__cool.jpg"
  # An image without a profile takes the given one as its own: the values stay as they are.
  convert "$src" -profile "$PROFILE" -quality 92 "${out}__pair-a.jpg"
  convert "${out}__pair-a.jpg" -quality 92 "${out}__pair-b.jpg"
  convert "${out}__pair-a.jpg" -evaluate add 0.3922% -quality 92 "${out}__pair-c.jpg"
  convert "$src" -flop -quality 92 "${out}__mirror.jpg"
  for f in "${out}"__*.jpg; do
    convert "$f" -auto-level -quality 92 "$AUTO/$(basename "$f")"
  done
}
export -f make_copies
export INPUTS ORIG AUTO PROFILE
# The copies and their auto-level outputs of an earlier run in the same WORK are kept: they do not
# depend on the server.
if [ ! -f "$WORK/copies.done" ]; then
  rm -rf "$ORIG" "$INPUTS" "$AUTO"
  mkdir -p "$ORIG" "$INPUTS" "$AUTO"
  ls "$PHOTOS/$SPLIT"/*.jpg | xargs -P "${JOBS:-4}" -I{} bash -c 'make_copies "$1"' _ {}
  touch "$WORK/copies.done"
fi
count=$(ls "$INPUTS" | wc -l)
say "$count copies of $(ls "$ORIG" | wc -l) photographs in $INPUTS"

# The real server, as scripts/run.sh runs it: a private home, no outside service reached.
export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export TMPDIR=$HOME/tmp
export LUMIVO_REMOTE_ANY_PORT=1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
rm -rf "$HOME" "$WORK/fleetrun"
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME/Lumivo"
cat >"$XDG_CONFIG_HOME/Lumivo/Lumivo Fleetrun v5.conf" <<'EOF'
[General]
UpdateFeedUrl=http://127.0.0.1:9/appcast.xml
TelemetryUploadUrl=http://127.0.0.1:9/metrics
EOF
[ -z "$JOBS" ] || printf 'limitWorkers=true\nworkerCount=%d\n' "$JOBS" >>"$XDG_CONFIG_HOME/Lumivo/Lumivo Fleetrun v5.conf"
HOT=$WORK/fleetrun
"$BIN/lumivo-fleetrun-setup" "$HOT" >&2
SERVER_PID=""
finish() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
trap finish EXIT
"$BIN/lumivo-fleetrun" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
STAGE=$WORK/stage
rm -rf "$STAGE"
cp -r "$INPUTS" "$STAGE"
# The server starts on the first file while the others are still being moved in.
started=$SECONDS
for f in "$STAGE"/*.jpg; do mv "$f" "$HOT/input/"; done
deadline=$((SECONDS + TIMEOUT))
while :; do
  done_count=$(( $(ls "$HOT/output" | wc -l) + $(ls "$HOT/rejected" | wc -l) ))
  [ "$done_count" -ge "$count" ] && [ -z "$(find "$HOT/input" -type f -print -quit)" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { say "the server ended early; see $WORK/server.out"; exit 1; }
  [ "$SECONDS" -lt "$deadline" ] || { say "only $done_count of $count filed after ${TIMEOUT}s"; exit 1; }
  sleep 2
done
say "the server filed $count files in $((SECONDS - started))s ($(ls "$HOT/rejected" | wc -l) rejected)"
finish
SERVER_PID=""
"$MEASURE" "$ORIG" "$INPUTS" "$HOT/output" "$AUTO"
