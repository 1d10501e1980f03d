#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velko desktop needs, the
# Windows cross-build included (its web view SDK comes from NuGet: scripts/fetch-webview2-sdk.sh).
# Non-interactive and idempotent: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev libpng-dev hunspell-en-us
  libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  imagemagick librsvg2-bin icnsutils nodejs
  xvfb xauth openbox wmctrl xdotool x11-utils weston dbus dbus-x11 libnotify-bin
  python3-dbusmock python3-gi python3-pytest openssl iproute2 util-linux procps
  tesseract-ocr tesseract-ocr-eng
  fonts-dejavu-core
  dpkg-dev file desktop-file-utils appstream lintian libglib2.0-bin
  bubblewrap xdg-dbus-proxy
  g++-mingw-w64-x86-64-posix wine wine64 nsis p7zip-full osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run as root (or: sudo $0) to install them" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
