#!/usr/bin/env bash
# Installs the Debian package holding the real-voice test set of bench_analyze
# (MANIFEST.md beside this script) unless it is there already.
set -eu
[ -f /usr/share/klettres/lt/alpha/a-2.ogg ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends klettres-data
