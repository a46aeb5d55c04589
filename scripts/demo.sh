#!/usr/bin/env bash
# Renders every example song with the example voicebank, and again with the real
# voicebank, into out/.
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
# The same songs and scores sung by the real voicebank (build/examples/voicebank-real, cut
# from a sung corpus; its names are hiragana): out/real-NAME.wav with pictures. The songs'
# romaji lyrics are written in hiragana for it; scores are imported against its table.
real="$build/examples/voicebank-real"
if [ -f "$real/oto.ini" ]; then
  stage="$build/examples/real"
  mkdir -p "$stage"
  ln -sfn ../voicebank-real "$stage/voicebank"
  kana='a:あ i:い u:う e:え o:お ka:か ki:き ku:く ke:け ko:こ ga:が gi:ぎ gu:ぐ ge:げ go:ご
    sa:さ shi:し su:す se:せ so:そ za:ざ ji:じ zu:ず ze:ぜ zo:ぞ ta:た chi:ち tsu:つ te:て to:と
    da:だ de:で do:ど na:な ni:に nu:ぬ ne:ね no:の ha:は hi:ひ fu:ふ he:へ ho:ほ ba:ば bi:び
    bu:ぶ be:べ bo:ぼ pa:ぱ pi:ぴ pu:ぷ pe:ぺ po:ぽ ma:ま mi:み mu:む me:め mo:も ya:や yu:ゆ
    yo:よ ra:ら ri:り ru:る re:れ ro:ろ wa:わ n:ん'
  script=""
  for pair in $kana; do script="$script;s/^Lyric=${pair%%:*}\r\?\$/Lyric=${pair#*:}/"; done
  # Renders out/$1.txt into out/$1.wav and draws it; $2 names the source in messages.
  sing_real() {
    if ! (cd "$stage" && KOE_SEED=${KOE_SEED:-1} "$koe" "$top/out/$1.txt" "$top/out/$1.wav" </dev/null >/dev/null 2>&1) \
       || [ ! -s "$top/out/$1.wav" ]; then
      echo "demo: $2 was not rendered with the real voice" >&2
      status=1
    elif [ -x "$plot" ]; then
      (cd "$stage" && "$plot" "$top/out/$1.txt" -o "$top/out/$1.png" --wav "$top/out/$1.wav") || status=1
    fi
  }
  for song in "$top"/examples/*.txt; do
    name=real-$(basename "$song" .txt)
    rm -f "$top/out/$name.txt" "$top/out/$name.wav"
    echo "rendering examples/$(basename "$song") with the real voice -> out/$name.wav"
    if iconv -f CP932 -t UTF-8 "$song" | sed "${script#;}" | iconv -f UTF-8 -t CP932 >"$top/out/$name.txt"; then
      sing_real "$name" "examples/$(basename "$song")"
    else
      echo "demo: examples/$(basename "$song") could not be written in hiragana" >&2
      status=1
    fi
  done
  for score in "$top"/examples/*.musicxml; do
    [ -e "$score" ] || continue
    name=real-$(basename "$score" .musicxml)
    rm -f "$top/out/$name.txt" "$top/out/$name.wav"
    echo "importing examples/$(basename "$score") for the real voice -> out/$name.txt, rendering -> out/$name.wav"
    if (cd "$stage" && "$importer" "$score" -o "$top/out/$name.txt" --voicebank voicebank/oto.ini); then
      sing_real "$name" "examples/$(basename "$score")"
    else
      echo "demo: examples/$(basename "$score") was not imported for the real voice" >&2
      status=1
    fi
  done
else
  echo "demo: the real voicebank ($real) was not analysed; its renders are left out." >&2
  status=1
fi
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
