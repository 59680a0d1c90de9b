#!/usr/bin/env bash
# Installs with apt-get only the Debian packages this project needs that are
# missing; quiet and quick when everything is there.
#   tools/install-deps.sh [PKG...]          everything `make test` needs, and PKG...
#   tools/install-deps.sh --linux [PKG...]  what the Linux build needs (module, renderer, preview)
#   tools/install-deps.sh --only PKG...     PKG... alone
set -euo pipefail

# Configuring and building the Linux tree: the module, the renderer and the
# preview, and the test programs that CMake configures beside them.
linux_build=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev
  libopenimageio-dev libopenexr-dev libcli11-dev libfmt-dev zlib1g-dev
  libcpp-httplib-dev nlohmann-json3-dev python3
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libre2-dev libopencolorio-dev
  # the plug-ins for other programs (plugins/): frei0r's header and GEGL's
  frei0r-plugins-dev libgegl-dev
)
# Running every test: the Windows cross-build under wine, the page in a real
# browser, the image library's own tool, the benchmarks' library; and the
# Python package (python/), which `make build` builds once pybind11 is here
# (`make build` and `make test` install this list; `make demo` goes without).
test_extra=(
  libbenchmark-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 icoutils
  openimageio-tools chromium chromium-driver python3-selenium
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed python3-skimage python3-openimageio
  # the peers of bench/compare (the OpenCV remap, ImageMagick, GEGL); OpenCV's remap also checks the warp maps
  libopencv-dev imagemagick gegl
  # the manual page rendered and the bash completion run (tests/install), the Debian package's tools (make deb)
  man-db bash-completion dpkg-dev
  # the programs that run the plug-ins in tests/plugins, and frei0r's own filters for bench/compare
  ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad frei0r-plugins
  python3-gi gir1.2-gegl-0.4 valgrind
  # other projects' test files and a metadata tool, for the image files' round trips (tests/images)
  libjxl-testdata libimage-exiftool-perl
)

case "${1:-}" in
  --only) shift; packages=("$@") ;;
  --linux) shift; packages=("${linux_build[@]}" "$@") ;;
  *) packages=("${linux_build[@]}" "${test_extra[@]}" "$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
start=$(date +%s)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
echo "installed in $(($(date +%s) - start)) s"
