#!/usr/bin/env bash
# ./run --demo: starts qivbill on a throw-away data folder under build/demo, with
# the example configuration and the demo Squid log already imported. Nothing
# of the user's own data folder or settings is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QIV_BUILD_DIR:-build}
demo="$PWD/$build/demo"

rm -rf "$demo"
mkdir -p "$demo/data/qiv" "$demo/config"
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config"
cp examples/default.ini "$XDG_DATA_HOME/qiv/default.ini"
# The demo log's times are UTC; the bills then show them as they were made.
"$build/cli/qivctl" import-squid --utc examples/access.log

cat <<TEXT

qiv demo: data folder $build/demo (thrown away at the next ./run --demo).
  1. After the warning 请尽快做初始化, press 初始化 and answer Yes: the
     example configuration is loaded.
  2. 计费: start 2026-03-02 0:00:00, end 2026-03-04 0:00:00, then 确定.
  3. In the report window, 生成Email builds the bill text.
Mail goes to the example configuration's mail host, which does not exist.
TEXT
exec "$build/app/qivbill"
