#!/usr/bin/env bash
# Installs the dependencies, builds the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all; checks that a plain build links
# its tests; then builds the concurrency tests under ThreadSanitizer and runs
# them again. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# Let clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# A private JACK server with the dummy driver, for the tests that render through a
# real audio callback. Synchronous (-S), so a stalled client delays the cycle
# instead of leaving a gap downstream. Every libjack client (RtMidi's too) reaches
# it through JACK_DEFAULT_SERVER. Killed by its pid when the script ends.
jack_pid=""
cleanup() { if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
if command -v jackd >/dev/null 2>&1; then
  export KORVANEL_TEST_JACK_SERVER="korvanel-test-$$"
  export JACK_DEFAULT_SERVER="$KORVANEL_TEST_JACK_SERVER"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -S -n "$KORVANEL_TEST_JACK_SERVER" -d dummy -r 48000 -p 256 >/tmp/"$KORVANEL_TEST_JACK_SERVER".log 2>&1 &
  jack_pid=$!
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Editor tests need an X display; without one they skip.
with_display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  with_display=(xvfb-run -a)
fi

# The sanitizer presets build at -Og with line tables only (-g1), as unity builds
# (up to 32 sources of a target per compiler run): stack traces keep their file and
# line, and a cold build on two cores takes a fraction of the time.
cmake --preset test
cmake --build --preset test -j "$jobs"
if [ -n "$jack_pid" ] && ! jack_wait -s "$KORVANEL_TEST_JACK_SERVER" -w -t 10 >/dev/null 2>&1; then
  echo "JACK server $KORVANEL_TEST_JACK_SERVER did not come up; see /tmp/$KORVANEL_TEST_JACK_SERVER.log" >&2
  exit 1
fi
# A test that fails is run once more before it counts: the tests that drive a
# real JACK server and its clients can miss their deadlines on a loaded machine.
"${with_display[@]}" ctest --preset test -j "$jobs" --repeat until-pass:2

# A plain build (no sanitizer) links its tests too. Tests reach the sanitizer
# runtime only through daw::testing, whose hooks exist only under a sanitizer
# and skip with a message elsewhere; its own tests, linked in a plain
# RelWithDebInfo tree, stand for every module that uses them.
if grep -rnE '__(sanitizer|asan|lsan|tsan|ubsan)_|<sanitizer/' app libs bench \
     --include='*.cpp' --include='*.hpp' --include='*.h' | grep -v '^libs/daw-testing/'; then
  echo "the lines above reach the sanitizer runtime outside libs/daw-testing; a plain build cannot link them" >&2
  exit 1
fi
cmake -S . -B build/plain-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAW_BUILD_BENCH=OFF
cmake --build build/plain-check -j "$jobs" --target daw-testing-tests
ctest --test-dir build/plain-check -L daw-testing --output-on-failure

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j "$jobs"
