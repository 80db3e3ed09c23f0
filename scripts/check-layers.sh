#!/usr/bin/env bash
# Checks that the folders form a stack: every #include "folder/..." of a
# source folder points to its own folder or to a folder of a lower layer, a
# logic folder includes no window folder and no Qt Widgets header, and no
# CMakeLists.txt of a source folder globs its files or reaches into another
# target later. Since every arrow points strictly down the layers, the folder
# graph has no cycle.
#
#   scripts/check-layers.sh           check; exit 1 and name every fault
#   scripts/check-layers.sh --graph   print the folder graph as well
set -euo pipefail
cd "$(dirname "$0")/.."

# folder  layer  kind (logic | window | program). Sub-folders are listed
# before their parent: a file belongs to the first folder that prefixes it.
layers='
store        0 logic
net          0 logic
config       1 logic
import       1 logic
billing/gui  4 window
billing      1 logic
mail/gui     5 window
mail         1 logic
postmail     1 logic
logstore     2 logic
traffic/gui  4 window
traffic      2 logic
accounts/gui 4 window
accounts     2 logic
ui           3 window
editors      4 window
app          6 window
cli          7 program
'

declare -A layer kind
order=()
while read -r folder n k; do
  [ -n "$folder" ] || continue
  layer[$folder]=$n
  kind[$folder]=$k
  order+=("$folder")
done <<<"$layers"

# The folder a path belongs to, or nothing for tests, bench and the rest.
folder_of() {
  local f
  for f in "${order[@]}"; do
    case "$1" in "$f"/*) echo "$f"; return ;; esac
  done
}

faults=0
fault() {
  echo "check-layers: $*" >&2
  faults=$((faults + 1))
}

graph_only=false
[ "${1:-}" = "--graph" ] && graph_only=true

# Every top-level folder with C++ sources is in the table or is tests/bench.
for dir in $(git ls-files '*.cpp' '*.h' | cut -d/ -f1 | sort -u); do
  case "$dir" in tests | bench | third_party) continue ;; esac
  [ -n "${layer[$dir]:-}" ] || fault "$dir/ has sources but no layer: add it to scripts/check-layers.sh"
done

# The Qt Widgets headers, which no logic folder may include.
widgets_dir=$(ls -d /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets 2>/dev/null | head -n1 || true)
declare -A widget_header
if [ -n "$widgets_dir" ]; then
  for h in "$widgets_dir"/Q*; do
    name=${h##*/}
    case "$name" in *.h) ;; *) widget_header[$name]=1 ;; esac
  done
  widget_header[QtWidgets]=1
fi

declare -A edges
while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "$from" ] || continue
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == */* ]] || continue
      to=$(folder_of "$target")
      if [ -z "$to" ]; then
        case "$target" in tests/* | bench/*) fault "$file includes $target: a program folder includes no test or benchmark" ;; esac
        continue
      fi
      [ "$to" = "$from" ] && continue
      edges["$from -> $to"]=1
      if [ "${kind[$from]}" != window ] && [ "${kind[$to]}" = window ]; then
        fault "$file includes $target: the ${kind[$from]} folder $from/ includes the window folder $to/"
      elif [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
        fault "$file includes $target: $to/ (layer ${layer[$to]}) is not below $from/ (layer ${layer[$from]})"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      header=${header#QtWidgets/}
      if [ "${kind[$from]}" != window ] && [ -n "${widget_header[$header]:-}" ]; then
        fault "$file includes <${BASH_REMATCH[1]}>: the ${kind[$from]} folder $from/ includes a Qt Widgets header"
      fi
    fi
  done <"$file"
done < <(git ls-files '*.cpp' '*.h')

# The build files: each folder lists its own files and links what it uses.
for f in "${order[@]}"; do
  cm=$f/CMakeLists.txt
  [ -f "$cm" ] || continue
  if grep -n 'file(GLOB' "$cm" >/dev/null; then
    fault "$cm globs its files: list them"
  fi
  if grep -n 'cmake_language(DEFER' "$cm" >/dev/null; then
    fault "$cm defers a call into another folder's target: link from the target's own folder"
  fi
  while read -r target; do
    defined=$(grep -lE "add_(library|executable)\($target[[:space:]]" "${order[@]/%//CMakeLists.txt}" 2>/dev/null | head -n1 || true)
    if [ -n "$defined" ] && [ "$defined" != "$cm" ]; then
      fault "$cm adds sources to $target of $defined"
    fi
  done < <(sed -nE 's/^[[:space:]]*target_sources\(([A-Za-z0-9_]+).*/\1/p' "$cm")
done

if $graph_only; then
  for e in "${!edges[@]}"; do echo "$e"; done | sort
fi

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults fault(s)" >&2
  exit 1
fi
