#!/usr/bin/env bash
# scripts/run.sh: the server's main job, from a fresh Debian 12 machine to corrected photographs.
# Installs what is missing (scripts/install-deps.sh), builds the server, its worker and the set-up
# program, then starts the real lumivo-fleetrun headless, in a private home under a temporary
# folder, with a hot-folder channel on that folder. It drops the test photographs and one damaged
# JPEG into the hot folder and waits until every file is filed: each photograph in output/ (a JPEG
# of the same size; corrected when its pixels differ from the input saved again at the output's
# quality by more than saving again moves them, and at least one is), the damaged one in
# rejected/ with a log line naming it. Then it stops the server with SIGTERM, prints what happened
# and exits 0 when every file came out as it should, 1 when not (the temporary folder is then kept
# for a look).
#
# scripts/run.sh --serve [FOLDER]: prepares FOLDER (default ~/Fleetrun) with input, output,
# rejected and originals folders and a hot-folder channel on FOLDER/input in the user's own
# channels, then runs the server headless in the foreground until Ctrl-C. While a server of this
# user runs, the set-up step refuses and the script ends with its message.
#
# Environment: LUMIVO_BUILD_DIR (default build), LUMIVO_JOBS (build jobs, default all cores),
# LUMIVO_RUN_TIMEOUT (seconds to wait for the files, default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD_DIR=${LUMIVO_BUILD_DIR:-build}
JOBS=${LUMIVO_JOBS:-$(nproc)}
TIMEOUT=${LUMIVO_RUN_TIMEOUT:-300}

say() { printf 'run.sh: %s\n' "$*"; }

build() {
  bash scripts/install-deps.sh
  # An existing build folder keeps its own configuration; a new one is a release build.
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_BENCH=OFF
  fi
  cmake --build "$BUILD_DIR" -j "$JOBS" --target lumivo-fleetrun lumivo-fleetrun-setup tonewright
  check_runtime_files
}

# The libraries, models, profile and tables the programs open by name at run time come with the
# three targets above; a missing one would only show later, as jobs failing one by one.
check_runtime_files() {
  local list=$BUILD_DIR/runtime-files.txt missing=0 file
  [ -f "$list" ] || { say "$list is missing: the build did not finish configuring"; exit 1; }
  while IFS= read -r file; do
    [ -z "$file" ] && continue
    if [ ! -e "$file" ]; then
      say "missing after the build: $file"
      missing=$((missing + 1))
    fi
  done <"$list"
  [ "$missing" -eq 0 ] || { say "$missing file(s) the server and its workers open at run time were not built"; exit 1; }
}

if [ "${1:-}" = "--serve" ]; then
  FOLDER=${2:-"$HOME/Fleetrun"}
  build
  "$BUILD_DIR/bin/lumivo-fleetrun-setup" "$FOLDER"
  echo
  echo "Fleetrun is starting. Drop JPEG files into:"
  echo "    $FOLDER/input"
  echo "Corrected images appear in $FOLDER/output, originals move to $FOLDER/originals,"
  echo "files that cannot be corrected go to $FOLDER/rejected. Logs: ~/.local/share/Lumivo/Lumivo Shared/."
  echo "Remote jobs: fr-remote --fr <this host>:8001 -c <target channel> -p <path>, accepted from this"
  echo "machine only; to let other machines in, list them in the setting RemoteAllowedPeers"
  echo "(e.g. RemoteAllowedPeers=127.0.0.1, 192.168.1.20 in ~/.config/Lumivo/Lumivo Fleetrun v5.conf). Stop with Ctrl-C."
  echo
  # The server refuses arguments (they belong to its command-line mode, "--cli"); with no display
  # it runs on Qt's offscreen platform by itself.
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$BUILD_DIR/bin/lumivo-fleetrun"
elif [ $# -gt 0 ]; then
  echo "usage: scripts/run.sh | scripts/run.sh --serve [FOLDER]" >&2
  exit 2
fi

build
BIN=$(cd "$BUILD_DIR/bin" && pwd)
for tool in djpeg cjpeg compare; do
  command -v "$tool" >/dev/null 2>&1 || { say "$tool is missing (libjpeg-turbo-progs, imagemagick)"; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fleetrun-run.XXXXXX")
HOTFOLDER=$WORK/fleetrun
SERVER_PID=""
OK=0

# A private home: the user's own channels, settings, logs and a server the user may be running
# stay untouched (the single-instance lock lives under TMPDIR). No outside service is reached: the
# update feed and the usage upload point at a closed local port, and the remote listener takes a
# port the system chooses.
export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export TMPDIR=$HOME/tmp
export LUMIVO_REMOTE_ANY_PORT=1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME/Lumivo"
cat >"$XDG_CONFIG_HOME/Lumivo/Lumivo Fleetrun v5.conf" <<'EOF'
[General]
UpdateFeedUrl=http://127.0.0.1:9/appcast.xml
TelemetryUploadUrl=http://127.0.0.1:9/metrics
EOF
LOGS=$XDG_DATA_HOME/Lumivo/Lumivo\ Shared

finish() {
  local status=$?
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  if [ "$OK" = 1 ]; then
    rm -rf "$WORK"
  else
    say "kept for a look: $WORK (server output: $WORK/server.out, logs: $LOGS)"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$BIN/lumivo-fleetrun-setup" "$HOTFOLDER" | sed 's/^/run.sh: /'

# The files to drop: the test photographs and a JPEG whose data after the start marker is not an
# image, which the server must reject, not lose.
STAGE=$WORK/stage
mkdir -p "$STAGE"
PHOTOS=()
for photo in testdata/photos/*.jpg; do
  cp "$photo" "$STAGE/"
  PHOTOS+=("$(basename "$photo")")
done
BROKEN=damaged.jpg
{ printf '\377\330\377\340'; head -c 4096 /dev/zero | tr '\0' 'x'; } >"$STAGE/$BROKEN"
cp "$STAGE/$BROKEN" "$WORK/$BROKEN.dropped"

say "starting lumivo-fleetrun headless"
started=$SECONDS
"$BIN/lumivo-fleetrun" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!

# Each file is moved in whole (same file system), so the watcher never sees half a file.
for name in "${PHOTOS[@]}" "$BROKEN"; do
  mv "$STAGE/$name" "$HOTFOLDER/input/$name"
done
say "dropped ${#PHOTOS[@]} photographs and $BROKEN into $HOTFOLDER/input"

# Filed: corrected with the original put aside, or rejected; and nothing left in the input folder.
filed() { { [ -e "$HOTFOLDER/output/$1" ] && [ -e "$HOTFOLDER/originals/$1" ]; } || [ -e "$HOTFOLDER/rejected/$1" ]; }
deadline=$((SECONDS + TIMEOUT))
while :; do
  pending=0
  for name in "${PHOTOS[@]}" "$BROKEN"; do
    filed "$name" || pending=$((pending + 1))
  done
  [ -z "$(find "$HOTFOLDER/input" -type f -print -quit)" ] || pending=$((pending + 1))
  [ "$pending" -eq 0 ] && break
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    set +e; wait "$SERVER_PID"; code=$?; set -e
    SERVER_PID=""
    say "the server ended early with exit code $code; its output:"
    cat "$WORK/server.out" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    say "$pending file(s) still not filed after ${TIMEOUT}s"
    exit 1
  fi
  sleep 0.5
done
elapsed=$((SECONDS - started))

# SIGTERM ends the server in order: channels saved, workers ended, logs written out; 143 is its code.
kill -TERM "$SERVER_PID"
set +e; wait "$SERVER_PID"; code=$?; set -e
SERVER_PID=""

failures=0
corrected=0
fail() { say "FAILED: $*"; failures=$((failures + 1)); }
ppm_size() { head -n 2 "$1" | tail -n 1; }

# What libjpeg's trace says of a JPEG: its first quantization table, and the first component's
# sampling as cjpeg's -sample takes it.
luma_table() { djpeg -verbose -verbose -pnm "$1" 2>&1 >/dev/null | awk '/Define Quantization Table 0/ {t = 1; next} t && n < 8 {print; n++}'; }
luma_sampling() { djpeg -verbose -verbose -pnm "$1" 2>&1 >/dev/null | sed -n 's/^ *Component 1: \([0-9]\)h\(x[0-9]\)v.*/\1\2/p'; }
# The libjpeg quality (1-100) whose tables the JPEG has; empty when it has other tables.
jpeg_quality() {
  local table q
  table=$(luma_table "$1")
  head -c 192 /dev/zero | { printf 'P6\n8 8\n255\n'; cat; } >"$WORK/probe.ppm"
  for q in $(seq 100 -1 1); do
    cjpeg -quality "$q" "$WORK/probe.ppm" >"$WORK/probe.jpg"
    [ "$(luma_table "$WORK/probe.jpg")" = "$table" ] && { echo "$q"; return 0; }
  done
  return 0
}
# Mean absolute difference of two PPM files of one size, in levels of 255.
# (compare ends with 1 when they differ.)
mean_difference() { { compare -metric MAE "$1" "$2" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p' | awk '{printf "%.3f", $1 * 255}'; }

echo
say "results (${elapsed}s from start to the last file):"
for name in "${PHOTOS[@]}"; do
  out=$HOTFOLDER/output/$name
  if [ ! -e "$out" ]; then
    fail "$name was rejected: $(grep -rhF -- "$name" "$LOGS" 2>/dev/null | tail -n 1)"
    continue
  fi
  if ! djpeg -pnm "testdata/photos/$name" >"$WORK/in.ppm" 2>/dev/null || ! djpeg -pnm "$out" >"$WORK/out.ppm" 2>/dev/null; then
    fail "$name: the output is no readable JPEG"
    continue
  fi
  if [ "$(ppm_size "$WORK/in.ppm")" != "$(ppm_size "$WORK/out.ppm")" ]; then
    fail "$name: the output is $(ppm_size "$WORK/out.ppm"), the input $(ppm_size "$WORK/in.ppm")"
  elif quality=$(jpeg_quality "$out") && [ -z "$quality" ]; then
    fail "$name: the output's quantization tables are no libjpeg quality's"
  else
    # Saving the input again changes its pixels too. A correction takes the output farther from
    # the input saved again at the output's quality and sampling than saving that copy once
    # more moves it (two encoders of the same pixels differ by about that much).
    sampling=$(luma_sampling "$out")
    cjpeg -quality "$quality" -sample "$sampling" "$WORK/in.ppm" | djpeg -pnm >"$WORK/again.ppm"
    cjpeg -quality "$quality" -sample "$sampling" "$WORK/again.ppm" | djpeg -pnm >"$WORK/twice.ppm"
    noise=$(mean_difference "$WORK/again.ppm" "$WORK/twice.ppm")
    moved=$(mean_difference "$WORK/out.ppm" "$WORK/again.ppm")
    size=$(ppm_size "$WORK/out.ppm" | tr ' ' x)
    if awk -v m="$moved" -v n="$noise" 'BEGIN {exit !(m > n)}'; then
      say "  corrected  $name ($size) -> output/$name: $moved levels from the input saved again at quality $quality (saving again moves $noise)"
      corrected=$((corrected + 1))
    else
      # A photograph that needs no correction may come out as it went in.
      say "  unchanged  $name ($size) -> output/$name: the input saved again at quality $quality ($moved levels from it, saving again moves $noise)"
    fi
  fi
  [ -e "$HOTFOLDER/originals/$name" ] || fail "$name: the original is not in originals/"
done

if [ -e "$HOTFOLDER/rejected/$BROKEN" ]; then
  reason=$(grep -rhF -- "$BROKEN" "$LOGS" 2>/dev/null | grep -F 'error' | tail -n 1 || true)
  verdict=$(grep -rhF -- "$BROKEN" "$LOGS" 2>/dev/null | grep -F 'Rejected' | tail -n 1 || true)
  if [ -z "$verdict" ]; then
    fail "$BROKEN was rejected without a log line naming it"
  elif ! cmp -s "$WORK/$BROKEN.dropped" "$HOTFOLDER/rejected/$BROKEN"; then
    fail "$BROKEN was rejected, but its bytes changed on the way"
  else
    say "  rejected   $BROKEN -> rejected/$BROKEN, unchanged; logged:"
    [ -z "$reason" ] || say "             $reason"
    say "             $verdict"
  fi
else
  fail "$BROKEN came out in output/ though it holds no image"
fi

# A server that only saves the photographs again corrects none of them.
[ "$corrected" -gt 0 ] || fail "no photograph was corrected: every output is its input saved again"
leftover=$(find "$HOTFOLDER/input" -type f | wc -l)
[ "$leftover" -eq 0 ] || fail "$leftover file(s) left in input/"
[ "$code" -eq 143 ] || fail "the server's exit code after SIGTERM is $code, not 143"
grep -qF "Fleetrun stopping - Msg1402" "$LOGS/Fleetrun.log" 2>/dev/null || fail "the server's last log line is missing"
# A clean start finds every file of its own install: no resource or bundled folder is missing.
while IFS= read -r line; do
  fail "the diagnostic log says: $line"
done < <(grep -hE "Cannot open file ':/|Bundled Looks directory not found|could not be opened" "$LOGS/Fleetrun_qt.log" 2>/dev/null || true)

echo
if [ "$failures" -eq 0 ]; then
  OK=1
  say "OK: $corrected of ${#PHOTOS[@]} photographs corrected ($((${#PHOTOS[@]} - corrected)) only saved again), 1 damaged file rejected with its log line, nothing lost."
  say "To serve a folder of your own: scripts/run.sh --serve [FOLDER]"
  exit 0
fi
say "$failures check(s) failed"
exit 1
