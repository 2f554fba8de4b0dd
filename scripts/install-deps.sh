#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and non-interactive: packages already present are not fetched again.
#   --fuzz  also the compiler of the fuzz targets (clang 16 and its libFuzzer
#           runtime), which only scripts/fuzz.sh needs.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git lld
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libsoxr-dev libsndfile1-dev libflac-dev sox opus-tools
  librubberband-dev
  jackd2 libjack-jackd2-dev librtaudio-dev librtmidi-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  libssl-dev uuid-dev
  libicu-dev  # Unicode lower case: the library listings are ordered and searched by it
  libx11-dev libxft-dev xvfb xauth  # libxft-dev: the text of the editor windows' header bars
  fonts-dejavu-core  # a font for that text and for the plug-in editors' own
  # What the plug-ins of ../shared/plugins with editors load at run time (ldd
  # names them), for the editor tests and the instruments played live; most come
  # with the GTK packages, but are named so no test depends on that.
  libx11-6 libxcb1 libxcb-util1 libxcb-cursor0 libxcb-xkb1 libxcb-render-util0 libxcb-image0
  libxkbcommon-x11-0 libcairo2 libpango-1.0-0 libpangocairo-1.0-0 libfontconfig1 libfreetype6
  # The DPF bundles draw with OpenGL through GLX and talk to the session bus;
  # the JUCE ones take fonts through fontconfig and freetype (listed above).
  libgl1 libglx0 libxcursor1 libxrandr2 libxext6 libdbus-1-3
  libpng-dev  # the editor tests compare a plug-in's editor with the picture its bundle ships
  libgtk-3-dev libwebkit2gtk-4.1-dev  # the window shell (korvanel --window)
  python3 python3-mido
  aubio-tools  # an independent tempo and onset detector the analysis tests compare with
  libglib2.0-dev libglib2.0-bin  # the reveal command's session bus call and its `gio open` fallback
  dbus-daemon python3-dbus python3-gi  # the reveal tests' private session bus and fake file manager
  jq  # the README's "Driving it" adds a track to a project with it
)
# The MCP client test runs the official MCP SDK under Node.js. A machine that
# already has a working node and npm keeps them (another vendor's nodejs package
# conflicts with Debian's npm); elsewhere Debian's are installed.
if ! { command -v npm >/dev/null 2>&1 && node --version >/dev/null 2>&1; }; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time priority; answer for it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
