#!/usr/bin/env bash
# Builds the Debian package qivbill_VERSION_ARCH.deb in build-deb/ (a release
# build of its own, without the tests) and checks it with lintian.
#   scripts/make-deb.sh [-DQIV_MAINTAINER="Name <address>"] [-DQIV_COPYRIGHT="2026 Holder"]
# Further arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh deb
build=${QIV_DEB_BUILD_DIR:-build-deb}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIV_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$build" --target package
deb=$(ls -t "$build"/qivbill_*.deb | head -n 1)
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error "$deb"
fi
echo "$deb"
