#!/usr/bin/env bash
# The formatter and the linter over the tracked C++ files:
#   clang-format --dry-run -Werror on every .cpp and .h (.clang-format), and
#   clang-tidy (.clang-tidy) on every program source outside tests/ and bench/,
#   in parallel, with the compile_commands.json of a build folder.
#
#   scripts/lint.sh [BUILD_DIR]      default: build (or $QIV_BUILD_DIR)
# Exits 1 when a file is not formatted or clang-tidy finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${QIV_BUILD_DIR:-build}}

for tool in clang-format clang-tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: $tool is missing (apt-get install clang-format clang-tidy)" >&2
    exit 1
  fi
done
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing: build first (./test or cmake -B $build)" >&2
  exit 1
fi

status=0

echo "lint: clang-format" >&2
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  status=1
fi

echo "lint: clang-tidy" >&2
mapfile -t sources < <(git ls-files '*.cpp' | grep -v -E '^(tests|bench)/|/fuzz/')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1; then
  status=1
fi
# Only the findings, each once: file:line:col: warning|error: text [check].
grep -E ': (warning|error): ' "$log" | sort -u >&2 || true

exit $status
