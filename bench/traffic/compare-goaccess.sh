#!/usr/bin/env bash
# Times, in one run on the same generated log of N lines (default 1,000,000),
# Debian's goaccess writing its HTML dashboard, and qiv importing the log,
# billing it and writing its traffic page, with the peak memory of each step.
# Needs goaccess and GNU time (Debian packages goaccess and time) and a built
# tree (BUILD, default build/).
#
#   bench/traffic/compare-goaccess.sh [N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
qivctl=$build/cli/qivctl
n=${1:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make-squid-log.py" "$n" >"$work/access.log"
echo "log: $n lines, $(du -m "$work/access.log" | cut -f1) MiB"

# elapsed seconds and peak memory (kB) of one command
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "$name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  }
  read -r secs kb <"$work/$name.time"
  printf '%-14s %7.2f s %8d kB\n' "$name" "$secs" "$kb"
  eval "${name//-/_}_secs=$secs"
}

cat "$work/access.log" >/dev/null  # both read it from the file cache

measure goaccess goaccess "$work/access.log" --no-global-config \
  --log-format='%x.%^ %~%L %h %^/%s %b %^ %m %U %e %^ %^' --date-format=%s --time-format=%s \
  -o "$work/goaccess.html"

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_DATA_HOME/qiv"
cp "$root/examples/default.ini" "$XDG_DATA_HOME/qiv/"
"$qivctl" init >/dev/null 2>&1
measure import "$qivctl" import-squid --utc \
  --format '%ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un %Sh/%<a %mt' "$work/access.log"
# The import leaves its rows in the write-ahead log; whoever commits next
# copies them into the database file. Done here on its own, so that the
# billing run's time is its own.
measure checkpoint python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute("PRAGMA wal_checkpoint(TRUNCATE)")' "$XDG_DATA_HOME/qiv/qiv.db"
measure billing "$qivctl" bill 2024-03-01 0:00:00 2024-03-29 0:00:00
measure traffic "$qivctl" traffic --html "$work/qiv.html"

awk -v i="$import_secs" -v c="$checkpoint_secs" -v b="$billing_secs" -v t="$traffic_secs" -v g="$goaccess_secs" 'BEGIN {
  printf "qiv import + checkpoint + billing + page: %.2f s\n", i + c + b + t
  printf "ratio qiv / goaccess: %.3f (at most 0.25 on all cores, 0.35 on two)\n", (i + c + b + t) / g
  printf "ratio billing + page / goaccess: %.3f\n", (b + t) / g
}'
