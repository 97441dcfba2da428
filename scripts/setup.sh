#!/usr/bin/env bash
# Installs the Debian packages the project needs (only what is missing) and the pinned RNNoise
# package. Safe to run again: it does nothing when everything is present.
#
#   sudo bash scripts/setup.sh           what building and running the program needs
#   sudo bash scripts/setup.sh --test    that and what the tests need (compilers for the
#                                        sanitizer and fuzz builds, GoogleTest, Google Benchmark,
#                                        the private PulseAudio and PipeWire test beds, a virtual
#                                        display); scripts/test.sh asks for this
#   bash scripts/setup.sh --check [--test]   only says what is missing (exit 1 when anything is)
#
# Installing needs root. Without root it lists what is missing with the command that installs
# it. The running set has no sound server: the program uses the desktop's own (PulseAudio or
# PipeWire), so a desktop never gets a second one from here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

with_test=0
check_only=0
for arg in "$@"; do
  case "$arg" in
    --test) with_test=1 ;;
    --check) check_only=1 ;;
    *) echo "setup.sh: unknown option '$arg' (use --test and/or --check)" >&2; exit 2 ;;
  esac
done

# Building and running: compiler and build tools, JUCE and the libraries it links, the program's
# own libraries, wasm2c for RNNoise, a font, and pactl for setting up the virtual cable by hand.
packages=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  juce-modules-source libasound2-dev libjack-jackd2-dev
  libflac-dev libvorbis-dev libogg-dev libcurl4-gnutls-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxfixes-dev libxrender-dev
  libpng-dev libjpeg-dev zlib1g-dev
  libsodium-dev libmp3lame-dev libpulse-dev libdbus-1-dev
  wabt
  pulseaudio-utils
)
# Testing: test and benchmark frameworks, clang for the sanitizer and fuzz builds, the formatter,
# the sound servers of the test beds and their test signals, MP3 decoding for the export test,
# the virtual display with a tray host and a window manager that minimises (the idle CPU benchmark
# drives it with xdotool), and ccache.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  pulseaudio libasound2-plugins sox libsox-fmt-all espeak-ng mpg123
  pipewire pipewire-pulse wireplumber dbus
  xvfb xauth x11-utils trayer openbox xdotool python3 ccache
)
if [ "$with_test" = 1 ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm comes with the machine's Node.js; Debian's npm only where there is none.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$check_only" = 1 ] || [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    if [ "$check_only" = 0 ]; then
      command=(sudo bash "$here/scripts/setup.sh")
      [ "$with_test" = 0 ] || command+=(--test)
      printf -v shown '%q ' "${command[@]}"
      echo "Installing them needs root; run this once: ${shown% }" >&2
    fi
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ "$check_only" = 0 ] || exit 0

# RNNoise as WebAssembly, pinned by version and integrity hash in the lock file. Under sudo it is
# left to the user's own run (scripts/run.sh calls this script again), so that the clone holds no
# files owned by root.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  echo "Packages are in place. The rest runs as $SUDO_USER, without sudo: bash $(printf '%q' "$here/scripts/run.sh")"
  exit 0
fi
cd "$here/third_party/rnnoise"
if [ ! -f node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm ]; then
  npm ci --no-audit --no-fund --ignore-scripts
fi
