#!/usr/bin/env bash
# Runs the offline render benchmark and its sox side-by-side pinned to one
# core (default 3, or the first argument), printing the machine's load before
# and after. Needs the release tree (scripts/setup.sh); not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
core="${1:-3}"
bench=build/release/bench/korvanel-mixdown/korvanel-mixdown-bench
[ -x "$bench" ] || { echo "build it first: cmake --preset release && cmake --build --preset release --target korvanel-mixdown-bench" >&2; exit 1; }
echo "load before: $(uptime)"
taskset -c "$core" "$bench" "${@:2}"
echo "load after: $(uptime)"
