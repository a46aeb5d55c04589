#!/usr/bin/env bash
# Renders every example song with the example voicebank into out/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
koe="$build/koe"
if [ ! -x "$koe" ]; then echo "demo: $koe was not built" >&2; exit 1; fi
if [ ! -f "$build/examples/voicebank/oto.ini" ]; then
  echo "demo: the example voicebank ($build/examples/voicebank) was not generated; nothing rendered." >&2
  exit 1
fi
mkdir -p "$top/out"
status=0
plot="$build/tools/plot/koe-plot"
for song in "$top"/examples/*.txt; do
  name=$(basename "$song" .txt)
  wav="$top/out/$name.wav"
  rm -f "$wav"
  echo "rendering examples/$name.txt -> out/$name.wav"
  # Songs name their table relative to the working directory: voicebank/oto.ini.
  if ! (cd "$build/examples" && KOE_SEED=${KOE_SEED:-1} "$koe" "$song" "$wav" </dev/null >/dev/null 2>&1) \
     || [ ! -s "$wav" ]; then
    echo "demo: examples/$name.txt was not rendered (run: cd $build/examples && $koe $song $wav)" >&2
    status=1
  fi
  # The picture of the song beside its render.
  if [ -x "$plot" ] && [ -s "$wav" ]; then
    echo "drawing examples/$name.txt -> out/$name.png"
    (cd "$build/examples" && "$plot" "$song" -o "$top/out/$name.png" --wav "$wav") || status=1
  fi
done
# Example scores: imported into a song (out/NAME.txt), then rendered like the songs above.
importer="$build/tools/import/koe-import"
for score in "$top"/examples/*.musicxml; do
  [ -e "$score" ] || continue
  name=$(basename "$score" .musicxml)
  txt="$top/out/$name.txt"
  wav="$top/out/$name.wav"
  rm -f "$txt" "$wav"
  echo "importing examples/$name.musicxml -> out/$name.txt, rendering -> out/$name.wav"
  if ! (cd "$build/examples" && "$importer" "$score" -o "$txt" --voicebank voicebank/oto.ini) \
     || ! (cd "$build/examples" && KOE_SEED=${KOE_SEED:-1} "$koe" "$txt" "$wav" </dev/null >/dev/null 2>&1) \
     || [ ! -s "$wav" ]; then
    echo "demo: examples/$name.musicxml was not imported and rendered" >&2
    status=1
  elif [ -x "$plot" ]; then
    echo "drawing out/$name.txt -> out/$name.png"
    (cd "$build/examples" && "$plot" "$txt" -o "$top/out/$name.png" --wav "$wav") || status=1
  fi
done
# The README's picture: the melody, small.
if [ -x "$plot" ] && [ -s "$top/out/melody.wav" ]; then
  (cd "$build/examples" && "$plot" "$top/examples/melody.txt" -o "$top/docs/images/melody.png" \
     --wav "$top/out/melody.wav" --width 800) || status=1
fi
# The studio: the page on this machine that opens, draws, sings and edits a score.
studio="$build/tools/studio/koe-studio"
if [ -x "$studio" ]; then
  echo "To open a score in the browser, hear it sung and fix it, start the studio:"
  echo "  $studio --voicebank $build/examples/voicebank --workspace $top/examples"
  echo "and open the address it prints (with its token); drop examples/twinkle.musicxml on the page."
fi
exit $status
