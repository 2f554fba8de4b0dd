#!/usr/bin/env bash
# Installs the dependencies and builds the optimised tree (libraries, tools, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release
cmake --build --preset release -j "$(nproc)"
