#!/usr/bin/env bash
# Runs every benchmark program and prints its figures.
set -eu
build=${1:-build}
# The real-voice test set of bench_analyze comes from a Debian package.
"$(dirname "$0")/../bench/voices/install.sh"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$build" && "./bench/$(basename "$b")") 2>&1
done
