#!/usr/bin/env bash
# What an administrator reads first (the usage messages, the manual pages, the
# README) said as the programs do it.
# usage: texts.sh SOURCE_DIR QIVCTL QIVBILL
set -uo pipefail
src=$1
qivctl=$2
qivbill=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
  XDG_STATE_HOME=$work/home/state
mkdir -p "$HOME"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The programs' answers: STATUS | text that standard output and error must hold |
# text they must not hold | the command (run in an empty folder, which must stay empty).
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
run_case() {
  local want=$1 has=$2 hasnot=$3
  shift 3
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  local out code
  out=$(cd "$dir" && "$@" 2>&1)
  code=$?
  [ "$code" = "$want" ] || fail "$*: exit $code, not $want: $out"
  [ -z "$has" ] || grep -qE -- "$has" <<<"$out" || fail "$*: no '$has' in: $out"
  [ -z "$hasnot" ] || ! grep -qE -- "$hasnot" <<<"$out" || fail "$*: '$hasnot' in: $out"
  [ -z "$(ls -A "$dir")" ] || fail "$*: wrote $(ls -A "$dir")"
}
maker=$src/examples/make-access-log.py
run_case 2 '^usage: qivbill' 'Aborted|core dumped' "${nodisplay[@]}" "$qivbill" --frob
run_case 2 '^usage: qivbill' '' "${nodisplay[@]}" "$qivbill" extra
run_case 0 '^usage: qivbill' '' "${nodisplay[@]}" "$qivbill" --help
run_case 1 'DISPLAY' 'Aborted|core dumped' "${nodisplay[@]}" "$qivbill"
run_case 0 '^qivbill [0-9]' '' "${nodisplay[@]}" "$qivbill" -platform offscreen -style=fusion -reverse --version
run_case 2 '^usage: qivbill' '' "${nodisplay[@]}" "$qivbill" -platform offscreen --frob
run_case 0 '^usage: make-access-log.py' '' python3 "$maker" --help
run_case 2 '^usage: make-access-log.py' '' python3 "$maker" --frob
run_case 2 '^usage: make-access-log.py' '' python3 "$maker" one two
run_case 0 '--utc +store the times in UTC' 'local time' "$qivctl" import-squid --help
run_case 0 '--utc +store the times in UTC' 'local time' "$qivctl" import --help
run_case 2 '^usage: qivctl traffic' '' "$qivctl" traffic
run_case 2 'not a log store|log store' '' "$qivctl" traffic --csv "$work/csv" --log-store nonsense

# The example log as make-access-log.py writes it (the figures below are its own).
python3 "$maker" "$work/access.log" || fail "make-access-log.py did not write its log"
cmp -s "$work/access.log" "$src/examples/access.log" ||
  fail "make-access-log.py no longer writes examples/access.log"

# The pages: FILE | extended regular expression that must match (or, after !, must not).
page_case() {
  local file=$1 pattern=$2
  if [ "${pattern:0:1}" = "!" ]; then
    ! grep -qE -- "${pattern:1}" "$src/$file" || fail "$file holds '${pattern:1}'"
  else
    grep -qE -- "$pattern" "$src/$file" || fail "$file lacks '$pattern'"
  fi
}
while IFS='|' read -r file pattern; do
  [ -n "$file" ] && page_case "$file" "$pattern"
done <<'CASES'
man/qivctl.1|!Reset
man/qivbill-config.5|!Reset
man/qivbill.1|!temp\.txt|postmail\.log
man/qivbill.1|mail\.log
man/qivbill.1|sent\\?-bills
man/qivctl.1|!stored in the local time zone
man/qivctl.1|2 for wrong arguments
README.md|2 for wrong arguments
README.md|sudo -u postgres
CASES

# The installed names, everywhere they are named: no file that Debian's own qiv
# (an image viewer) has.
for old in 'qiv\.desktop' 'qiv\\?-(import|monthly)\.(service|timer)' 'doc/qiv\b' 'qiv\(1\)' \
  'qiv\\?-config' 'BR qiv \(1\)' 'qiv_[0-9.]+_' 'qiv\\?\.desktop' 'app/qiv\b' 'usage: qiv '; do
  hits=$(grep -rnE -- "$old" "$src/README.md" "$src/man" "$src/dist"/*.desktop "$src/dist"/*.in \
    "$src/dist/systemd" "$src/dist/qiv.env" "$src/scripts" "$src/app/main.cpp" "$src/run" 2>/dev/null)
  [ -z "$hits" ] || fail "the old name '$old' is still used: $hits"
done

# The README's PostgreSQL steps in the order they can run: the roles exist
# before an import or a bill logs in with them.
roles=$(grep -n 'CREATE ROLE proxy1' "$src/README.md" | head -n 1 | cut -d: -f1)
import=$(grep -n 'qivctl import --log-store postgresql://proxy1' "$src/README.md" | head -n 1 | cut -d: -f1)
if [ -z "$roles" ] || [ -z "$import" ] || [ "$roles" -gt "$import" ]; then
  fail "README: the roles (line ${roles:-none}) come after the proxy's import (line ${import:-none})"
fi

# The README's demo figures are those of the example log.
ctl() { "$qivctl" --data-dir "$work/demo" --config-dir "$work/democonfig" "$@"; }
mkdir -p "$work/demo"
cp "$src/examples/default.ini" "$work/demo/"
ctl init >/dev/null 2>&1 || fail "qivctl init on the example failed"
summary=$(ctl import-squid --utc "$src/examples/access.log" 2>&1)
bill=$(ctl bill 2026-03-02 0:00:00 2026-03-04 0:00:00 2>&1)
read -r lines rows denied skipped < <(sed -nE \
  's/.*: ([0-9]+) lines read, ([0-9]+) rows added \(([0-9]+) denied.*, ([0-9]+) skipped.*/\1 \2 \3 \4/p' \
  <<<"$summary")
matched=$(sed -nE 's/^matched ([0-9]+) records.*/\1/p' <<<"$bill")
[ -n "${lines:-}" ] && [ -n "$matched" ] || fail "the demo's import or bill said: $summary $bill"
demo=$(sed -n '/^## Demo/,/^## /p' "$src/README.md" | tr '\n' ' ')
for figure in "$lines lines" "$rows rows" "$denied denied" "$skipped cache hits" "$matched records"; do
  # 3000 as the README writes it, 3,000.
  written=$(sed -E ':a;s/^([0-9]+)([0-9]{3})/\1,\2/;ta' <<<"$figure")
  grep -qF -- "$written" <<<"$demo" || fail "README's demo lacks '$written'"
done

[ $status -eq 0 ] && echo "PASS: the usage messages, the pages and the README say what the programs do"
exit $status
