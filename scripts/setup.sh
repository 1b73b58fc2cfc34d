#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with. Idempotent: the
# package lists are refreshed once, and only missing packages are installed.
set -euo pipefail

packages=(
  # build
  build-essential clang cmake ninja-build pkg-config clang-format
  # libFuzzer and the sanitizer run-times (bench/fuzz.sh, scripts/sanitize.sh)
  libclang-rt-14-dev
  # libraries
  libboost1.81-dev libnghttp2-dev libssl-dev nlohmann-json3-dev rapidjson-dev libexpected-dev
  libfmt-dev libicu-dev libexiv2-dev libqrcodegencpp-dev libavahi-core-dev libavahi-common-dev
  libcurl4-openssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev
  b3sum libimage-exiftool-perl imagemagick curl nghttp2-client openssl
  librsvg2-bin zbar-tools iproute2 python3-zeroconf nginx-light xfsprogs
  # desktop program
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libdbusmenu-gtk3-dev libsodium-dev
  libbrotli-dev libcairo2-dev libbenchmark-dev icoutils minisign x11-utils
  # desktop and page tests
  xvfb xauth dbus dbus-x11 python3-dbus python3-dbusmock chromium chromium-headless-shell
  fonts-dejavu-core
  # an XEmbed tray for the GtkStatusIcon fallback, and X requests from the check
  trayer python3-xlib
  # Wayland for the web-view host's tests: weston nested in an X server
  weston
)

# Node.js may come with the machine image; Debian's is used only where none is there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# Fonts for the pages and the page-test driver, pinned by the committed lock file.
desktop=$(cd "$(dirname "$0")/../desktop" && pwd)
if [ ! -d "$desktop/node_modules" ] ||
  [ "$desktop/package-lock.json" -nt "$desktop/node_modules/.package-lock.json" ]; then
  (cd "$desktop" && npm ci --no-audit --no-fund)
fi
