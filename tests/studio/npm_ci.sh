#!/bin/sh
# Installs the browser test's node modules (puppeteer-core, no browser) into DIR from the
# committed lock file, once per change of it; npm's cache serves them when offline.
#   npm_ci.sh SOURCE_DIR DIR
set -eu
src=$1 dir=$2
mkdir -p "$dir"
if [ -f "$dir/node_modules/puppeteer-core/package.json" ] && cmp -s "$src/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dir/"
cd "$dir"
if ! PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund --loglevel=error; then
  echo "studio test: npm could not install puppeteer-core (no network and nothing in npm's cache?)" >&2
  exit 1
fi
