#!/usr/bin/env bash
# Installs the dependencies (and the MCP SDK the MCP client test runs), builds
# the tests under AddressSanitizer and UndefinedBehaviorSanitizer and runs them
# all; checks that a plain build links its tests; then builds the concurrency
# tests under ThreadSanitizer and runs them again. Exits non-zero on any failure.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."

# JACK keeps a machine-wide registry of its servers in /dev/shm with room for
# only eight; a test server that dies unregistered holds its place until the
# machine restarts, and shared memory left by killed tests lingers too. As
# root the whole run gets a /dev/shm of its own, gone when it ends; elsewhere
# it shares the machine's.
if [ "$(id -u)" -eq 0 ] && [ -z "${KORVANEL_TEST_OWN_SHM:-}" ] && command -v unshare >/dev/null 2>&1 &&
    unshare -m true 2>/dev/null; then
  export KORVANEL_TEST_OWN_SHM=1
  exec unshare -m --propagation private -- sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$self" "$@"
fi

scripts/install-deps.sh

# The official MCP SDK for the MCP client test, exactly as its lockfile pins it.
(cd app/bootstrap/app/tests/mcp-sdk-client && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
# Let clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# A private JACK server with the dummy driver, for the tests that render through a
# real audio callback. Synchronous (-S), so a stalled client delays the cycle
# instead of leaving a gap downstream. Every libjack client (RtMidi's too) reaches
# it through JACK_DEFAULT_SERVER. Killed by its pid when the script ends.
jack_pid=""
pulse_pid=""
pulse_dir=""
cleanup() {
  if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi
  if [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null; then
    # A daemon, not a child: wait for it to go before its folder does.
    for _ in $(seq 50); do kill -0 "$pulse_pid" 2>/dev/null || break; sleep 0.1; done
    rm -rf "$pulse_dir"
  fi
}
trap cleanup EXIT
if command -v jackd >/dev/null 2>&1; then
  export KORVANEL_TEST_JACK_SERVER="korvanel-test-$$"
  export JACK_DEFAULT_SERVER="$KORVANEL_TEST_JACK_SERVER"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -S -n "$KORVANEL_TEST_JACK_SERVER" -d dummy -r 48000 -p 256 >/tmp/"$KORVANEL_TEST_JACK_SERVER".log 2>&1 &
  jack_pid=$!
fi

# A private PulseAudio server with one null sink at 48000 Hz, for the tests of the
# PulseAudio back end and of the ALSA back end through ALSA's PulseAudio plug-in:
# they play to the sink and record its monitor. Its socket, cookie and files stay
# in a folder of its own (it runs as root in a container, where no session
# server exists). Tests reach it only through the KORVANEL_TEST_PULSE_*
# variables, so no other test's default device changes. A server that does not
# come up leaves them unset and those tests skip. Killed by its pid at the end.
if command -v pulseaudio >/dev/null 2>&1; then
  pulse_dir="$(mktemp -d "${TMPDIR:-/tmp}/korvanel-test-pulse.XXXXXX")"
  if env HOME="$pulse_dir" XDG_CONFIG_HOME="$pulse_dir/config" XDG_RUNTIME_DIR="$pulse_dir" \
      pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$pulse_dir/log" \
        --load="module-null-sink sink_name=korvanel_test rate=48000" \
        --load="module-native-protocol-unix auth-cookie=$pulse_dir/cookie" &&
      pulse_pid="$(cat "$pulse_dir/pulse/pid" 2>/dev/null)" && [ -n "$pulse_pid" ]; then
    export KORVANEL_TEST_PULSE_SERVER="unix:$pulse_dir/pulse/native" KORVANEL_TEST_PULSE_COOKIE="$pulse_dir/cookie"
    export KORVANEL_TEST_PULSE_SINK=korvanel_test
  else
    echo "PulseAudio test server did not come up (see $pulse_dir/log); the PulseAudio and ALSA tests skip" >&2
  fi
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Editor tests need an X display; without one they skip. The server must not
# reset when its last client leaves: a test that connects in that moment is
# refused and skips.
with_display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  with_display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
fi

# The sanitizer presets build at -Og with line tables only (-g1), as unity builds
# (up to 32 sources of a target per compiler run): stack traces keep their file and
# line, and a cold build on two cores takes a fraction of the time. The `test`
# tree also builds both executables and every benchmark program (not run here),
# so nothing the optimised tree of scripts/run.sh and scripts/setup.sh holds can
# stop compiling unseen.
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
#
# The same tree runs the session with the VST3 SDK's Host Checker, which cannot
# run under a sanitizer: its activation asks for aligned memory of a size the
# sanitizers' allocators refuse by aborting. Unity-built, as the other trees.
cmake -S . -B build/plain-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAW_BUILD_BENCH=OFF -DDAW_UNITY_BUILD=ON
cmake --build build/plain-check -j "$jobs" --target daw-testing-tests daw-plugin-vst3-checker-tests
"${with_display[@]}" ctest --test-dir build/plain-check -L '^(daw-testing|plugin-checker)$' --output-on-failure

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j "$jobs"
