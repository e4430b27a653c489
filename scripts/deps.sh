#!/usr/bin/env bash
# Installs everything the build, the program and the tests need (Debian 12). Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libasio-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl
  libcpp-httplib-dev brotli libbrotli-dev libicu-dev
  avahi-daemon avahi-utils iproute2
  xvfb xauth dbus-x11 x11-utils python3 imagemagick time
  binutils-mingw-w64-x86-64 desktop-file-utils
  fonts-noto-color-emoji fonts-inter clang-format
  clang-19 libclang-rt-19-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
