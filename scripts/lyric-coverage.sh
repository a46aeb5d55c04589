#!/usr/bin/env bash
# How many imported notes a voicebank table leaves silent: imports the MusicXML scores of
# songs 001-050 of the PJS corpus (CC BY-SA 4.0; kana lyrics) with koe-import, once with
# the example voicebank's table and once with a table of every plain kana (あ-ん, the
# voiced rows, を, ゔ; no digraphs such as きゃ) made in a temporary directory, and
# prints per table the notes written, those whose lyric the table lacks (koe sings them
# silent) and their share of the sung time.
#
#   scripts/lyric-coverage.sh [BUILD [CORPUS [OTHER_KOE_IMPORT]]]
#
# BUILD (default build) holds koe-import and the example voicebank; CORPUS (default
# /work/shared/corpora/pjs) holds pjsNNN/pjsNNN.musicxml. OTHER_KOE_IMPORT, another
# build's koe-import (an earlier commit's, say), is measured the same way beside it.
set -eu
build=${1:-build}
corpus=${2:-/work/shared/corpora/pjs}
other=${3:-}
example="$build/examples/voicebank/oto.ini"
[ -x "$build/tools/import/koe-import" ] || { echo "lyric-coverage: no $build/tools/import/koe-import (build first)" >&2; exit 1; }
[ -f "$example" ] || { echo "lyric-coverage: no $example (build first)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "lyric-coverage: no corpus at $corpus" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
plain="$tmp/plain-kana.ini"
for k in あ い う え お か き く け こ が ぎ ぐ げ ご さ し す せ そ ざ じ ず ぜ ぞ た ち つ て と \
         だ ぢ づ で ど な に ぬ ね の は ひ ふ へ ほ ば び ぶ べ ぼ ぱ ぴ ぷ ぺ ぽ ま み む め も \
         や ゆ よ ら り る れ ろ わ を ん ゔ; do
  echo "$k.wav=,0,0,0,0,0"
done >"$plain"

# Prints "notes silent silent-clocks all-clocks" for the songs imported with $1 and table $2.
measure() {
  local import=$1 table=$2 n=0 songs=()
  for song in "$corpus"/pjs0[0-4][0-9]/pjs*.musicxml "$corpus"/pjs050/pjs050.musicxml; do
    [ -f "$song" ] || continue
    n=$((n + 1))
    "$import" "$song" -o "$tmp/song$n.txt" --voicebank "$table" 2>/dev/null
    songs+=("$tmp/song$n.txt")
  done
  # A table name is its line's text before the first "." (bytes as stored; the songs'
  # lyrics are written in the table's encoding).
  awk -v table="$table" '
    BEGIN {
      while ((getline line < table) > 0) {
        sub(/\r$/, "", line)
        dot = index(line, "."); if (dot > 1) names[substr(line, 1, dot - 1)] = 1
      }
    }
    /^Length=/ { length_ = substr($0, 8) }
    /^Lyric=/ {
      lyric = substr($0, 7); notes++; all += length_
      if (!(lyric in names)) { silent++; quiet += length_ }
    }
    END { printf "%d %d %d %d\n", notes, silent, quiet, all }' "${songs[@]}"
}

report() {
  local label=$1 import=$2
  for t in "$example" "$plain"; do
    local name="example voicebank"
    [ "$t" = "$plain" ] && name="every plain kana"
    read -r notes silent quiet all < <(measure "$import" "$t")
    awk -v l="$label" -v t="$name" -v n="$notes" -v s="$silent" -v q="$quiet" -v a="$all" \
      'BEGIN { printf "%-10s %-18s %6d notes %5d silent (%.1f %% of the sung time)\n", l, t, n, s, a ? 100 * q / a : 0 }'
  done
}

echo "PJS songs 001-050 (MusicXML), notes koe sings silent:"
[ -z "$other" ] || report "other" "$other"
report "this" "$build/tools/import/koe-import"
