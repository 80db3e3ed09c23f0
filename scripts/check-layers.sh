#!/usr/bin/env bash
# Checks that the folders form a stack: every #include "folder/..." of a
# source folder points to its own folder or to a folder of a lower layer, a
# logic folder includes no window folder and no Qt Widgets header, and no
# CMakeLists.txt of a source folder globs its files or reaches into another
# target later. Since every arrow points strictly down the layers, the graph
# of the folders of the table has no circle; the graph of the top folders
# (gui/mail and gui/ui both count as gui/) and the graph of the files are
# checked for circles as well: a folder nested in a folder of another layer
# could close one among the top folders, and headers can include each other.
#
#   scripts/check-layers.sh           check; exit 1 and name every fault
#   scripts/check-layers.sh --graph   print the graphs of folders and of top folders as well
set -euo pipefail
cd "$(dirname "$0")/.."

# folder  layer  kind (logic | window | program). A file belongs to the first
# folder that prefixes it. The windows live under gui/, a sub-folder per
# subject above the shared window parts of gui/ui.
layers='
store        0 logic
net          0 logic
config       1 logic
import       1 logic
billing      1 logic
mail         1 logic
postmail     1 logic
logstore     2 logic
traffic      2 logic
accounts     2 logic
gui/ui       3 window
gui/editors  4 window
gui/billing  4 window
gui/traffic  4 window
gui/accounts 4 window
gui/mail     5 window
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

# Every folder with C++ sources is in the table or is tests/bench.
for dir in $(git ls-files '*.cpp' '*.h' | xargs -n1 dirname | sort -u); do
  case "$dir" in tests | tests/* | bench | bench/* | third_party | third_party/*) continue ;; esac
  [ -n "$(folder_of "$dir/")" ] || fault "$dir/ has sources but no layer: add it to scripts/check-layers.sh"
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

# The file an include names: from the source root, else beside the includer.
resolve() {
  local target=$1 dir=$2
  if [ -n "${tracked[$target]:-}" ]; then
    echo "$target"
  elif [ -n "${tracked[$dir/$target]:-}" ]; then
    echo "$dir/$target"
  fi
}

declare -A tracked
while IFS= read -r file; do tracked[$file]=1; done < <(git ls-files '*.cpp' '*.h')

declare -A edges top_edges file_edges
while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "$from" ] || continue
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      included=$(resolve "$target" "${file%/*}")
      if [ -n "$included" ] && [ -n "$(folder_of "$included")" ]; then
        file_edges["$file $included"]=1
      fi
      [[ $target == */* ]] || continue
      to=$(folder_of "$target")
      if [ -z "$to" ]; then
        case "$target" in tests/* | bench/*) fault "$file includes $target: a program folder includes no test or benchmark" ;; esac
        continue
      fi
      [ "$to" = "$from" ] && continue
      edges["$from -> $to"]=1
      [ "${from%%/*}" = "${to%%/*}" ] || top_edges["${from%%/*} ${to%%/*}"]=1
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

# A circle of a graph given as "from to" pairs, named by tsort.
circle() {
  local what=$1 pairs=$2 out
  [ -n "$pairs" ] || return 0
  if ! out=$(tsort <<<"$pairs" 2>&1 >/dev/null); then
    # tsort names each circle it breaks as a line "input contains a loop:",
    # then one line a member; each is told from its first name in sort order.
    while IFS= read -r loop; do
      [ -n "$loop" ] && fault "the $what form a circle: $loop"
    done < <(awk '
      function tell(  i, m, c) {
        if (!n) return
        m = 1
        for (i = 2; i <= n; i++) if (name[i] < name[m]) m = i
        c = name[m]
        for (i = 1; i <= n; i++) c = c " -> " name[(m + i - 1) % n + 1]
        print c
        n = 0
      }
      /contains a loop/ { tell(); next }
      { sub(/^tsort: /, ""); name[++n] = $0 }
      END { tell() }' <<<"$out")
  fi
}
circle "top folders" "$(printf '%s\n' "${!top_edges[@]}")"
circle "files" "$(printf '%s\n' "${!file_edges[@]}")"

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
  echo "folders (layer):"
  for e in "${!edges[@]}"; do
    read -r from _ to <<<"$e"
    echo "  $from (${layer[$from]}) -> $to (${layer[$to]})"
  done | sort
  echo "top folders:"
  for e in "${!top_edges[@]}"; do
    read -r from to <<<"$e"
    echo "  $from -> $to"
  done | sort
fi

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults fault(s)" >&2
  exit 1
fi
