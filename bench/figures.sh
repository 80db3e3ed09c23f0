#!/usr/bin/env bash
# The billing and traffic figures side by side in one run: bench_billing on
# all cores, on two (taskset -c 0,1) and on one (taskset -c 0), then the
# import with and without the log's indexes.
#
#   bench/figures.sh [N...]      sizes as for bench_billing (default 1M and 4M)
set -euo pipefail
build=${BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
for cores in all 0,1 0; do
  echo "=== cores: $cores"
  if [ "$cores" = all ]; then
    "$build/bench/billing/bench_billing" "$@"
  else
    taskset -c "$cores" "$build/bench/billing/bench_billing" "$@"
  fi
done
echo "=== import"
"$build/bench/import/bench_import"
