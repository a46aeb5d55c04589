#!/usr/bin/env bash
# Runs every benchmark program and prints its figures.
set -eu
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$build" && "./bench/$(basename "$b")") 2>&1
done
