#!/usr/bin/env bash
# Installs the dependencies and builds the optimised tree (libraries, tools, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
