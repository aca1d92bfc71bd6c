#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Meterscope need.
# Only what is missing is installed; apt-get update runs once, and only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-charts-dev libqt6opengl6-dev libgl-dev
  libpugixml-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libmosquitto-dev mosquitto mosquitto-clients
  fonts-dejavu-core
  xvfb xauth socat
  ser2net
  clang libclang-rt-14-dev
  valgrind
  dpkg-dev fakeroot desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
