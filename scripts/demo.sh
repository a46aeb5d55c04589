#!/usr/bin/env bash
# Renders every example song with the example voicebank into out/.
set -eu
build=${1:-build}
if [ ! -x "$build/koe" ]; then echo "demo: $build/koe was not built" >&2; exit 1; fi
vb="$build/examples/voicebank"
if [ ! -f "$vb/oto.ini" ]; then
  echo "demo: the example voicebank ($vb) is not generated yet; nothing rendered." >&2
  exit 1
fi
mkdir -p out
status=0
for song in examples/*.txt; do
  name=$(basename "$song" .txt)
  echo "rendering $song -> out/$name.wav"
  if ! (cd "$build/examples" && KOE_SEED=${KOE_SEED:-1} ./../koe "../../$song" "../../out/$name.wav" </dev/null >/dev/null); then
    echo "demo: $song failed" >&2; status=1
  fi
done
exit $status
