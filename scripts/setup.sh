#!/usr/bin/env bash
# Installs every Debian package the launcher builds, runs and is tested with. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git lld
  libjsoncpp-dev libeasyloggingpp-dev zlib1g-dev libcurl4-openssl-dev libssl-dev libzstd-dev uuid-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-daemon python3 nginx aria2
  clang libclang-rt-14-dev libfuzzer-14-dev xdotool imagemagick
  python3-gi python3-gi-cairo gir1.2-webkit2-4.1 fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
