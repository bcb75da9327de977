# The run loop the fuzz scripts share; sourced by them, with BUILD_DIR and SECONDS_EACH set.
# run HARNESS SEEDS: runs the harness over its corpus and the seeds until its time is up, starting
# it again after each fault it writes to <build>/fuzz/artifacts/; a file SEEDS.dict beside the seeds
# folder is its dictionary.
run() {
  local harness=$1 seeds=$2
  local extra=()
  [[ -f "$seeds.dict" ]] && extra=(-dict="$seeds.dict")
  local corpus="$BUILD_DIR/fuzz/corpus/$harness"
  local until=$(( $(date +%s) + SECONDS_EACH ))
  mkdir -p "$corpus"
  while (( $(date +%s) < until )); do
    "$BUILD_DIR/fuzz/$harness" "$corpus" "$seeds" -rss_limit_mb=2048 -timeout=10 \
      -max_total_time=$(( until - $(date +%s) )) -print_final_stats=1 "${extra[@]}" \
      -artifact_prefix="$BUILD_DIR/fuzz/artifacts/$harness-" >>"$BUILD_DIR/fuzz/$harness.log" 2>&1 || true
  done
}
