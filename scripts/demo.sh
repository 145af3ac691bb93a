#!/usr/bin/env bash
# Runs the demo end to end on a fresh Debian 12 machine: installs what is
# missing (apt-get), fetches the real photos, builds, makes the scripted
# camera's frames and runs one capture with the demo host. Arguments go to the
# demo (see README), e.g. ./scripts/demo.sh --mode manual. The screenshots go
# to demo-screenshots/ in the folder this is run from.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

./scripts/install-deps.sh >/dev/null
./scripts/fetch-test-photos.sh >/dev/null

BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$root/$BUILD_DIR ;; esac
echo "demo.sh: building in $BUILD_DIR (a first build takes a few minutes)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target vorq_demo demo_frames >/dev/null

BUILD_DIR="$BUILD_DIR" ./scripts/make-demo-frames.sh >/dev/null
cd "$here"
exec "$BUILD_DIR/examples/vorq_demo" "$@"
