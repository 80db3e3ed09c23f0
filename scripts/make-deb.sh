#!/usr/bin/env bash
# Builds the Debian package qiv_VERSION_ARCH.deb in build-deb/ (a release
# build of its own) and checks it with lintian when that is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
build=${QIV_DEB_BUILD_DIR:-build-deb}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target package
deb=$(ls -t "$build"/qiv_*.deb | head -n 1)
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error "$deb"
fi
echo "$deb"
