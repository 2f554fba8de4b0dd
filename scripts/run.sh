#!/usr/bin/env bash
# Starts the back end headless with the MCP bridge listening and the control
# socket open (drive it with build/release/bin/korvanel-ctl); the arguments go
# to `korvanel`. The first run installs the dependencies and builds the
# optimised tree. When no JACK server answers and the machine has no ALSA or
# PulseAudio device (a fresh container), a private JACK server with the dummy
# driver runs for the session and is stopped by its pid at the end; a server
# that is already running is used, never replaced.
#   KORVANEL_BIN_DIR  the folder of korvanel and korvanel-ctl (default build/release/bin)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KORVANEL_BIN_DIR:-$root/build/release/bin}"

if [ ! -x "$bin/korvanel" ] || [ ! -x "$bin/korvanel-ctl" ]; then
  if [ -n "${KORVANEL_BIN_DIR:-}" ]; then
    echo "run.sh: no korvanel and korvanel-ctl in $bin" >&2
    exit 1
  fi
  echo "korvanel: first run: installing the dependencies and building korvanel and korvanel-ctl"
  "$root/scripts/setup.sh" korvanel korvanel-ctl
fi

jack_answers() {
  command -v jack_wait >/dev/null 2>&1 && [ "$(JACK_NO_START_SERVER=1 jack_wait -c 2>/dev/null)" = "running" ]
}
alsa_device() { compgen -G '/dev/snd/pcmC*p' >/dev/null; }
pulse_server() { [ -n "${PULSE_SERVER:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; }

jack_pid=""
stop_jack() {
  if [ -n "$jack_pid" ]; then
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
}
case "${KORVANEL_AUDIO_BACKEND:-}" in
  alsa | pulse) ;; # the user chose a back end that needs no JACK server
  *)
    if ! jack_answers && ! alsa_device && ! pulse_server; then
      name="korvanel-run-$$"
      log="${TMPDIR:-/tmp}/$name.log"
      export JACK_DEFAULT_SERVER="$name" JACK_NO_AUDIO_RESERVATION=1
      # In its own session, so the terminal's interrupt reaches only korvanel.
      setsid jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >"$log" 2>&1 &
      jack_pid=$!
      trap stop_jack EXIT
      if ! jack_wait -s "$name" -w -t 10 >/dev/null 2>&1; then
        echo "korvanel: the private JACK server did not start; see $log" >&2
        exit 1
      fi
      echo "korvanel: no JACK server answers and no ALSA or PulseAudio device exists:" \
        "started a private JACK server \"$name\" (dummy driver, 48000 Hz, 256 frames, pid $jack_pid)"
    fi
    ;;
esac

if [ -z "$jack_pid" ]; then
  exec "$bin/korvanel" "$@"
fi
# With a private server: korvanel runs as a child so the server can be stopped after it.
"$bin/korvanel" "$@" &
korvanel_pid=$!
trap 'kill -TERM "$korvanel_pid" 2>/dev/null || true' INT TERM
while kill -0 "$korvanel_pid" 2>/dev/null; do
  wait "$korvanel_pid" || true
done
status=0
wait "$korvanel_pid" || status=$?
exit "$status"
