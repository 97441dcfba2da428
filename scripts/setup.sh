#!/usr/bin/env bash
# Installs every Debian package the project needs (only what is missing) and the pinned
# RNNoise package. Safe to run again: it does nothing when everything is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  juce-modules-source libasound2-dev libjack-jackd2-dev
  libflac-dev libvorbis-dev libogg-dev libcurl4-gnutls-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libpng-dev libjpeg-dev zlib1g-dev
  libsodium-dev libmp3lame-dev libpulse-dev libdbus-1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  wabt
  clang clang-format libclang-rt-14-dev
  pulseaudio pulseaudio-utils libasound2-plugins sox libsox-fmt-all espeak-ng mpg123
  pipewire pipewire-pulse wireplumber dbus
  xvfb xauth x11-utils trayer python3 ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with the machine's Node.js; Debian's npm only where there is none.
if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then echo "npm is missing" >&2; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi

# RNNoise as WebAssembly, pinned by version and integrity hash in the lock file.
cd "$here/third_party/rnnoise"
if [ ! -f node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm ]; then
  npm ci --no-audit --no-fund --ignore-scripts
fi
