#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang 16, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs them, every target at once or the one
# named, each in its own process (one core each) for [seconds] (default 60) or
# FUZZ_RUNS executions (default 10000000), whichever comes first.
#   scripts/fuzz.sh [target|all] [seconds]
# Each target starts from fuzz/corpus/<target> and grows a working corpus in
# build/fuzz/corpus/<target>; an input that crashes, leaks or hangs is written to
# build/fuzz/crashes/<target>/ (copy it to fuzz/crashes/<target>/ to keep it as a
# regression case the test replays). At the end every target's execution count
# is printed; the exit status is non-zero when any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-60}"
runs="${FUZZ_RUNS:-10000000}"
scripts/install-deps.sh --fuzz
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-$(nproc)}"

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  if [ "$target" = all ] || [ "$target" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target named $target (have: $(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/_fuzz.cpp//' | tr '\n' ' '))" >&2
  exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for name in "${targets[@]}"; do
  work=build/fuzz/corpus/$name crashes=build/fuzz/crashes/$name
  mkdir -p "$work" "$crashes"
  build/fuzz/fuzz/"$name"-fuzz "$work" fuzz/corpus/"$name" -runs="$runs" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes"/ \
    >build/fuzz/"$name".log 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
  name=${targets[$i]}
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' build/fuzz/"$name".log | tail -1)
  found=$(find build/fuzz/crashes/"$name" -type f | wc -l)
  printf '%-18s %12s executions  %s saved fault inputs  (log: build/fuzz/%s.log)\n' "$name" "${executions:-?}" "$found" "$name"
done
exit $status
