#!/usr/bin/env bash
# scripts/check-layers.sh passes on the tree as it is, and names the fault
# planted in a copy of it: an include up the layers, a logic folder that
# includes a window folder or a Qt Widgets header, two headers that include
# each other, a folder without a layer, and a circle of top folders that no
# single arrow shows (a sub-folder of another layer, as the windows once sat
# inside the logic folders).
# usage: check_layers.sh SOURCE_DIR
set -uo pipefail
src=$1
if ! command -v git >/dev/null || ! command -v tsort >/dev/null ||
  ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIP: the check reads a git checkout with git and tsort" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

out=$("$src/scripts/check-layers.sh" 2>&1) || fail "the tree itself: $out"
graph=$("$src/scripts/check-layers.sh" --graph 2>&1)
grep -qx '  gui -> billing' <<<"$graph" || fail "--graph shows no top folder gui -> billing: $graph"
grep -qx '  gui/mail (5) -> gui/ui (3)' <<<"$graph" || fail "--graph shows no layers: $graph"

# A copy of the tracked sources and the check, as a git checkout of its own.
tree=$work/tree
mkdir -p "$tree"
(cd "$src" && git ls-files -z '*.cpp' '*.h' '*CMakeLists.txt' scripts/check-layers.sh |
  xargs -0 cp --parents -t "$tree")
(cd "$tree" && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm tree) ||
  fail "could not make the copy"

# Each case: what it plants (a shell command run in the copy) @ what the fault says.
while IFS='@' read -r plant says; do
  [ -n "$plant" ] || continue
  (cd "$tree" && git reset -q --hard && git clean -fdq && eval "$plant" && git add -A)
  out=$(cd "$tree" && scripts/check-layers.sh 2>&1)
  code=$?
  [ "$code" = 1 ] || fail "$plant: exit $code, not 1: $out"
  grep -qF -- "$says" <<<"$out" || fail "$plant: no '$says' in: $out"
done <<'CASES'
echo '#include "traffic/TrafficReport.h"' >>billing/LogSource.h@traffic/ (layer 2) is not below billing/ (layer 1)
echo '#include "mail/BillText.h"' >>billing/LogSource.h@mail/ (layer 1) is not below billing/ (layer 1)
echo '#include "gui/ui/Modal.h"' >>mail/BillText.h@the logic folder mail/ includes the window folder gui/ui/
echo '#include <QWidget>' >>store/Error.h@the logic folder store/ includes a Qt Widgets header
echo '#include "app/Mainfrm.h"' >>gui/ui/Modal.h@app/ (layer 6) is not below gui/ui/ (layer 3)
echo '#include "store/Codepage.h"' >>store/Error.h && echo '#include "store/Error.h"' >>store/Codepage.h@the files form a circle
mkdir -p gui/extra && echo 'int x;' >gui/extra/X.cpp@gui/extra/ has sources but no layer
sed -i 's|^billing      1 logic|billing/report 3 logic\nbilling      1 logic|' scripts/check-layers.sh && mkdir -p billing/report && echo '#include "logstore/PgBilling.h"' >billing/report/R.h@the top folders form a circle: billing -> logstore -> billing
CASES

[ $status -eq 0 ] && echo "PASS: the layer check passes the tree and names every planted fault"
exit $status
