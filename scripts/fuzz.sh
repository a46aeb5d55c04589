#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time, at most `jobs` at once (each
# fuzzer uses one core; the default runs them all side by side); fails on any finding.
set -eu
build=${1:-build-fuzz}
seconds=${2:-30}
jobs=${3:-0}
status=0
found=0
declare -A running=()  # pid -> target name

# Waits for one fuzzer to end and reports it when it found a fault.
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  # Not every fuzzer removes its scratch files when it ends; they are named by its process id.
  local tmp=${TMPDIR:-/tmp}
  rm -rf "/dev/shm/koe-fuzz-render-$pid" "$tmp/koe-fuzz-render-$pid" "/tmp/koe-fuzz-analysis-$pid.stf" \
    "$tmp/koe-fuzz-oto-$pid.ini" "$tmp/koe-fuzz-sequence-$pid"
  if [ $rc -ne 0 ]; then
    echo "fuzz: $name found a fault; see $build/tests/fuzz/$name.log and $build/tests/fuzz/$name-*" >&2
    tail -40 "$build/tests/fuzz/$name.log" >&2
    status=1
  fi
}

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
  if [ "$jobs" -gt 0 ]; then
    while [ ${#running[@]} -ge "$jobs" ]; do reap; done
  fi
  echo "fuzzing $name for ${seconds}s"
  # Findings go beside the log (crash-*, oom-*, timeout-*, leak-*), never into the tree.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$build/tests/fuzz/$name-" \
    "$corpus" $seeds $gen >"$build/tests/fuzz/$name.log" 2>&1 &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do reap; done
[ $found -eq 1 ] || echo "fuzz: no fuzz targets built"
exit $status
