#!/usr/bin/env bash
# Installs the Debian packages holding the real-voice test set of bench_analyze
# (MANIFEST.md beside this script) unless they are there already.
set -eu
packages=""
[ -f /usr/share/klettres/lt/alpha/a-2.ogg ] || packages="$packages klettres-data"
for lang in en_US_f_Allison:en es_MX_f_Allison:es fr_CA_f_June:fr ru_RU_f_IvrvoiceRU:ru; do
  [ -f "/usr/share/asterisk/sounds/${lang%%:*}/letters/o.wav" ] || packages="$packages asterisk-core-sounds-${lang##*:}-wav"
done
[ -n "$packages" ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $packages
