#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark program (not part of CI),
# each pinned to one core (BENCH_CORE, default 3): the figures are per core,
# and the benchmarks that run an outside tool beside their own work run it on
# the same core.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
core="${BENCH_CORE:-3}"
for b in build/release/bench/*/*-bench; do
  [ -x "$b" ] || continue
  echo "== $b (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  taskset -c "$core" "$b" "$@"
done
