#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark program (not part of CI).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for b in build/release/bench/*/*-bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" "$@"
done
