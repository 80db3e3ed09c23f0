#!/usr/bin/env bash
# Redraws the README's pictures in docs/ from the built windows, on a virtual
# X server: the main window, the report window at 800x600 and an editor.
#   scripts/screenshots.sh        (after ./test or cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QIV_BUILD_DIR:-build}
cmake --build "$build" --target qiv_screenshots
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x700x24" \
  "$build/tests/editors/qiv_screenshots" "$shots"
cp "$shots/Mainfrm.png" docs/main-window.png
cp "$shots/UserMail-800x600.png" docs/report-window-800x600.png
cp "$shots/IPData.png" docs/editor-ipdata.png
echo "docs/main-window.png docs/report-window-800x600.png docs/editor-ipdata.png"
