#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time, all at once (each fuzzer
# uses one core); fails on any finding.
set -eu
build=${1:-build-fuzz}
seconds=${2:-30}
status=0
found=0
pids=()
names=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus="$build/tests/fuzz/corpus_${name#fuzz_}"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=""
  gen="$build/tests/fuzz/seeds_${name#fuzz_}"
  [ -d "$gen" ] || gen=""
  echo "fuzzing $name for ${seconds}s"
  # Findings go beside the log (crash-*, oom-*, timeout-*, leak-*), never into the tree.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$build/tests/fuzz/$name-" \
    "$corpus" $seeds $gen >"$build/tests/fuzz/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz: $name found a fault; see $build/tests/fuzz/$name.log and $build/tests/fuzz/$name-*" >&2
    tail -40 "$build/tests/fuzz/$name.log" >&2
    status=1
  fi
done
[ $found -eq 1 ] || echo "fuzz: no fuzz targets built"
exit $status
