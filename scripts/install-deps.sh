#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/install-deps.sh         everything `make test` needs
#   scripts/install-deps.sh build   only what building koe and its programs needs
# Plain sh, so that it runs on a machine without make (it installs make too).
set -eu
build_pkgs="make cmake g++ pkg-config libfftw3-dev libsndfile1-dev libsamplerate0-dev libcli11-dev libpugixml-dev libzip-dev"
# koe-plot: cairo, and Latin and Japanese fonts (kana lyrics).
build_pkgs="$build_pkgs libcairo2-dev fonts-dejavu-core fonts-ipafont-gothic"
# koe-import: the espeak-ng phonemiser and its language data (lyrics in other languages).
build_pkgs="$build_pkgs libespeak-ng-dev espeak-ng-data"
# koe-studio: the HTTP server library.
build_pkgs="$build_pkgs libcpp-httplib-dev"
# The tests: GoogleTest; the distribution's default clang and its sanitizer and fuzzer
# runtime (libclang-rt-dev follows the default version); dpkg-buildflags; man; GNU parallel,
# ssh, iproute2 and rsync (which parallel sends files with) for the batch test across hosts
# in network namespaces.
test_pkgs="libgtest-dev clang libclang-rt-dev dpkg-dev man-db parallel openssh-server openssh-client iproute2 rsync"
# The studio's browser test: Debian's chromium, driven by puppeteer-core (tests/studio/package.json)
# on node and npm (a node that brings its own npm, as NodeSource's does, needs no Debian npm).
test_pkgs="$test_pkgs chromium nodejs"
command -v npm >/dev/null 2>&1 || test_pkgs="$test_pkgs npm"
case "${1:-all}" in
  build) pkgs=$build_pkgs ;;
  all) pkgs="$build_pkgs $test_pkgs" ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this is not a Debian-like system (no dpkg-query/apt-get); install by hand:" >&2
  echo "  $pkgs" >&2
  exit 1
fi

missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "install-deps: installing:$missing"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: you are not root and sudo is not installed; as root, run:" >&2
    echo "  apt-get update && apt-get install -y$missing" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# apt-get update may report unreachable mirrors only as warnings, with status 0.
if ! update=$($sudo apt-get update -qq 2>&1) ||
   printf '%s\n' "$update" | grep -q -e 'Failed to fetch' -e 'failed to download' -e 'Temporary failure resolving'; then
  printf '%s\n' "$update" >&2
  echo "install-deps: the package lists could not be fetched (no network, or a broken entry in" >&2
  echo "  /etc/apt/sources.list*); fix that and run this again." >&2
  exit 1
fi
if ! $sudo apt-get install -y -qq --no-install-recommends $missing; then
  echo "install-deps: apt-get could not install:$missing" >&2
  exit 1
fi
