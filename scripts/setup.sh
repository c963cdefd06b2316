#!/usr/bin/env bash
# Installs every Debian package Skylift needs to build, test and run. Idempotent; quiet when all is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev clang-format clang-tidy
  libssl-dev libcurl4-openssl-dev libexpat1-dev libpugixml-dev
  libvips-dev libraw-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libexiv2-dev exiv2
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs imagemagick curl openssl xdg-utils python3
  libvips-tools file
  chromium libnss3-tools
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins libgl-dev xvfb xauth fonts-dejavu-core dbus-daemon
  librsvg2-bin desktop-file-utils appstream dpkg-dev man-db bash-completion
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
