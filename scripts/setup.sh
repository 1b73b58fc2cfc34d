#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with. Idempotent: the
# package lists are refreshed once, and only missing packages are installed.
set -euo pipefail

packages=(
  # build
  build-essential clang cmake ninja-build pkg-config clang-format
  # libraries
  libboost1.81-dev libnghttp2-dev libssl-dev nlohmann-json3-dev rapidjson-dev libexpected-dev
  libfmt-dev libicu-dev libexiv2-dev libqrcodegencpp-dev libavahi-core-dev libavahi-common-dev
  libcurl4-openssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev
  b3sum libimage-exiftool-perl imagemagick curl nghttp2-client openssl
  librsvg2-bin zbar-tools iproute2 python3-zeroconf nginx-light
)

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
