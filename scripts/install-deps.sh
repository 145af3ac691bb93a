#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests, the
# resource scripts and the benchmarks need. Only missing packages are installed,
# so a second run on a prepared machine does nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools
  libqt6uitools6 libqt6opengl6-dev libgl-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  libmpg123-dev libpulse-dev   # decoding the prompts; playing them through the sound server
  pulseaudio pulseaudio-utils   # the sound tests start a PulseAudio daemon of their own and record it
  libicu-dev
  libdlib-dev libdlib-data
  libopencv-dev opencv-data   # the library: core, imgproc, calib3d; videoio for the demo and tests, objdetect for a benchmark
  libgtest-dev libgmock-dev
  libcpp-httplib-dev libssl-dev openssl
  fonts-dejavu-core
  ca-certificates
  espeak-ng lame          # only src/resources/make_prompts.sh uses them
  clang libclang-rt-dev llvm   # scripts/fuzz.sh (libFuzzer) and sanitizer stack traces
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
updated=0
apt_install() {
  if [ $updated -eq 0 ]; then $SUDO apt-get update -qq; updated=1; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt_install "${missing[@]}"
fi

# npm fetches test photos from the npm registry. Some Node.js builds bring npm
# inside the nodejs package (and conflict with Debian's npm package), so npm is
# only installed on its own when nodejs did not bring it.
if ! command -v npm >/dev/null 2>&1; then
  apt_install nodejs
  command -v npm >/dev/null 2>&1 || apt_install npm
fi
echo "install-deps: done"
