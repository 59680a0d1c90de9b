#!/usr/bin/env bash
# Installs with apt-get only the Debian packages this project needs that are
# missing; quiet and quick when everything is there.
#   tools/install-deps.sh [PKG...]         the project's packages and PKG...
#   tools/install-deps.sh --only PKG...    PKG... alone
set -euo pipefail

if [ "${1:-}" = "--only" ]; then
  shift
  packages=("$@")
else
packages=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 icoutils
  libopenimageio-dev libopenexr-dev openimageio-tools libcli11-dev libfmt-dev zlib1g-dev
  libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
  "$@"
)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
