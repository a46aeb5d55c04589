#!/bin/sh
# Installs the build into a temporary prefix, then checks every installed program
# (--version, --help, a usage error, its man page) and the analysis-file library through
# pkg-config by compiling a small program against it.
# Usage: install_test.sh BUILD_DIR CXX EXTRA_CXXFLAGS VERSION
set -u
build=$1 cxx=$2 extra=$3 version=$4
prefix=$(mktemp -d /tmp/koe-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

for p in koe koe-stf koe-analyze koe-resynth koe-make-voicebank koe-import; do
  [ -x "$prefix/bin/$p" ] || fail "$p is not installed in bin/"
done
[ -f "$prefix/share/doc/koe/examples/melody.txt" ] || fail "the example songs are not installed"

for exe in "$prefix"/bin/*; do
  name=$(basename "$exe")
  out=$("$exe" --version 2>/dev/null); status=$?
  [ $status -eq 0 ] && [ "$out" = "$name $version" ] || fail "$name --version: status $status, printed '$out'"
  out=$("$exe" --help 2>/dev/null); status=$?
  [ $status -eq 0 ] && [ -n "$out" ] || fail "$name --help: status $status, nothing on standard output"
  err=$("$exe" --no-such-option 2>&1 >/dev/null); status=$?
  case "$err" in "$name: "* | "usage: $name "*) ok=1 ;; *) ok=0 ;; esac
  [ $status -eq 2 ] && [ $ok -eq 1 ] || fail "$name --no-such-option: status $status, standard error '$err'"
  page="$prefix/share/man/man1/$name.1"
  if [ ! -f "$page" ]; then
    fail "$name has no man page"
    continue
  fi
  text=$(MANWIDTH=80 man -l -P cat "$page" 2>/dev/null); status=$?
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    printf '%s\n' "$text" | grep -q "^$section" || fail "man page of $name lacks $section"
  done
  [ $status -eq 0 ] || fail "man -l $page: status $status"
  warnings=$(man --warnings -l -P cat "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page of $name: $warnings"
done

# The library: a two-line program that encodes an empty analysis file.
cat >"$prefix/probe.cpp" <<'CPP'
#include <koe/stf_writer.h>
int main() { return stf::encode(stf::File{}).size() == 18 ? 0 : 1; }
CPP
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs koe-stf) || fail "pkg-config knows no koe-stf"
# shellcheck disable=SC2086
if "$cxx" -std=c++20 $extra "$prefix/probe.cpp" -o "$prefix/probe" $flags; then
  "$prefix/probe" || fail "the program built against koe-stf did not run"
else
  fail "a program does not build with: $cxx \$(pkg-config --cflags --libs koe-stf)"
fi

# The README's links to docs/ resolve beside the installed README.
for link in $(grep -o '](docs/[^)]*)' "$prefix/share/doc/koe/README.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -e "$prefix/share/doc/koe/$link" ] || fail "the installed README links to $link, which is not installed"
done

# The man pages' examples that use only what is installed, run in a fresh directory with
# the prefix in place of /usr/local.
work=$(mktemp -d /tmp/koe-install-run-XXXXXX)
for page in koe koe-make-voicebank koe-plot; do
  sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$prefix/share/man/man1/$page.1" |
    grep -e '^koe' | grep -v -e 'song\.txt' -e '^koe.*|' |
    sed -e 's/\\-/-/g' -e "s|/usr/local|$prefix|g"
done | awk '!seen[$0]++' >"$work/examples.sh"
if ! (cd "$work" && PATH="$prefix/bin:$PATH" KOE_SEED=1 sh -e ./examples.sh >"$work/log" 2>&1); then
  fail "a man page example does not run after install: $(tail -3 "$work/log")"
fi
[ -s "$work/melody.wav" ] && [ -s "$work/melody.png" ] && [ -s "$work/ka.svg" ] ||
  fail "the man page examples did not write melody.wav, melody.png and ka.svg"
rm -rf "$work"

[ $failures -eq 0 ] || exit 1
echo "installed into a temporary prefix: every program, page and the library check out"
