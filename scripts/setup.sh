#!/usr/bin/env bash
# Installs the dependencies and builds the optimised tree: the named targets
# (scripts/run.sh asks for just the two executables), or with none everything
# (libraries, tools, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake --build --preset release -j "$(nproc)" "${targets[@]}"
