#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -eu
pkgs="cmake make g++ pkg-config libgtest-dev libfftw3-dev libsndfile1-dev libsamplerate0-dev libcli11-dev clang libclang-rt-14-dev"
# koe-plot: cairo, Latin and Japanese fonts (kana lyrics), pugixml for its SVG tests.
pkgs="$pkgs libcairo2-dev fonts-dejavu-core fonts-ipafont-gothic libpugixml-dev"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends $missing
