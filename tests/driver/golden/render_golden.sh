#!/usr/bin/env bash
# Renders one song with a fixed seed and checks the result against recorded figures:
# the SHA-256 of the WAVE file and of standard output, and the lines of standard error
# with the synthesis progress taken out (that must count up to 100 %).
# Usage: render_golden.sh KOE WORKDIR SONG EXPECTED_DIR THREADS   (THREADS: N or "default")
# With RECORD=1 in the environment it writes the expected files instead of checking them.
set -u
koe=$1 workdir=$2 song=$3 expected=$4 threads=$5
name=$(basename "$song" .txt)
tmp=$(mktemp -d /tmp/koe-golden-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

if [ "$threads" = default ]; then unset KOE_THREADS; else export KOE_THREADS=$threads; fi
(cd "$workdir" && KOE_SEED=12345 "$koe" "$song" "$tmp/out.wav" </dev/null >"$tmp/stdout" 2>"$tmp/stderr")
status=$?
if [ $status -ne 0 ]; then echo "koe exited with $status"; cat "$tmp/stderr" | tr '\r' '\n' | tail -5; exit 1; fi

{
  echo "wav $(sha256sum <"$tmp/out.wav" | cut -d' ' -f1)"
  echo "stdout $(sha256sum <"$tmp/stdout" | cut -d' ' -f1)"
} >"$tmp/hashes"
# Progress reports end in a carriage return; every other line in a line feed. The
# summary line names the output, whose directory changes from run to run.
tr '\r' '\n' <"$tmp/stderr" | grep -v -e '^STRAIGHT synthesis: [0-9]* %$' -e '^$' | sed "s|$tmp/||g" >"$tmp/lines"
tr '\r' '\n' <"$tmp/stderr" | sed -n 's/^STRAIGHT synthesis: \([0-9]*\) %$/\1/p' >"$tmp/progress"

if [ "${RECORD:-0}" = 1 ]; then
  cp "$tmp/hashes" "$expected/$name.sha256"
  cp "$tmp/lines" "$expected/$name.stderr"
  exit 0
fi

ok=1
if ! diff "$expected/$name.sha256" "$tmp/hashes"; then echo "$name: hashes differ"; ok=0; fi
if ! diff "$expected/$name.stderr" "$tmp/lines" | head -20; then :; fi
if ! cmp -s "$expected/$name.stderr" "$tmp/lines"; then echo "$name: standard error lines differ"; ok=0; fi
if ! awk 'NR > 1 && $1 < last { bad = 1 } { last = $1 } END { exit (bad || last != 100) }' "$tmp/progress"; then
  echo "$name: the synthesis progress does not count up to 100 %"; ok=0
fi
[ $ok = 1 ] || exit 1
echo "$name (threads: $threads): identical"
