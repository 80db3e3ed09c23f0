#!/usr/bin/env bash
# Every manual page renders without a warning, as man shows it on a UTF-8
# terminal and on the other devices groff has.
# qivctl(1) names every command and option that qivctl itself lists.
# usage: manpages.sh MAN_DIR QIVCTL
set -euo pipefail
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed"
  exit 77
fi
status=0
for page in "$1"/*.[1-8]; do
  for device in "" -Tutf8 -Tascii; do
    for pre in "" -k; do
      warnings=$(groff $pre $device -ww -z -man "$page" 2>&1)
      if [ -n "$warnings" ]; then
        echo "FAIL: $(basename "$page") (groff $pre $device): $warnings" >&2
        status=1
      fi
    done
  done
done

# The page as text, with roff's escaped hyphens as plain ones.
page=$(sed 's/\\-/-/g' "$1/qivctl.1")
commands=$("$2" --help | sed -n '/^commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
[ -n "$commands" ] || { echo "FAIL: qivctl --help lists no commands" >&2; exit 1; }
for command in $commands; do
  grep -q "^\.SS \"qivctl $command\b" <<<"$page" ||
    { echo "FAIL: qivctl.1 has no section for qivctl $command" >&2; status=1; }
  for option in $("$2" "$command" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p'); do
    grep -q -- "$option\b" <<<"$page" ||
      { echo "FAIL: qivctl.1 does not name $option of qivctl $command" >&2; status=1; }
  done
done
for option in $("$2" --help | sed -n '/^options/,/^$/s/^  \(--[a-z][a-z-]*\).*/\1/p'); do
  grep -q -- "$option\b" <<<"$page" || { echo "FAIL: qivctl.1 does not name $option" >&2; status=1; }
done
[ $status -eq 0 ] && echo "PASS: every page renders cleanly and qivctl.1 names every command"
exit $status
