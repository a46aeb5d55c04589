#!/usr/bin/env bash
# Runs every benchmark program and prints its figures.
#   scripts/bench.sh [BUILD_DIR] [--update-readme] [bench_NAME...]   (names: only those)
# A benchmark that prints a line "figures: TEXT" has TEXT put into the README, between the
# marks <!-- figures NAME --> and <!-- /figures --> of its row, with --update-readme: those
# figures are the last run's, never typed by hand.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=build update=0 only=""
for a in "$@"; do
  case "$a" in
    --update-readme) update=1 ;;
    bench_*) only="$only $a" ;;
    *) build=$a ;;
  esac
done
# The real-voice test set of bench_analyze comes from a Debian package.
"$top/bench/voices/install.sh"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ -n "$only" ]; then case " $only " in *" $name "*) ;; *) continue ;; esac; fi
  echo "== $name"
  out=$( (cd "$build" && "./bench/$name") 2>&1) || { printf '%s\n' "$out"; exit 1; }
  printf '%s\n' "$out"
  figures=$(printf '%s\n' "$out" | sed -n 's/^figures: //p' | tail -1)
  if [ "$update" = 1 ] && [ -n "$figures" ]; then
    FIGURES=$figures NAME=$name perl -0pi -e \
      's/(<!-- figures \Q$ENV{NAME}\E -->).*?(<!-- \/figures -->)/$1$ENV{FIGURES}$2/s' "$top/README.md"
    echo "README: $name's figures updated"
  fi
done
