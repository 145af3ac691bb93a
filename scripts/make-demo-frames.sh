#!/usr/bin/env bash
# Makes the frames that the demo's scripted camera plays, from the real test
# photos, checked with the library's own face detector: for a whole liveness
# run (a frontal face, then faces turned the asked ways, back to frontal
# between turns) and for a manual run (the frontal face alone). Needs a
# configured build (BUILD_DIR, default build/); fetches the photos when they
# are missing. Writes into a cache outside the tree:
#   ${VORQ_DEMO_FRAME_DIR:-$HOME/.cache/VorqIosFaceRecon/demo-frames}
#     liveness/      the frames in play order, and directions.txt
#     manual/        one steady frontal face
#     poses/         one picture per pose the photos can show
# Extra arguments go to the tool, e.g. --directions left,right,down.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
PHOTO_DIR=${VORQ_TEST_PHOTO_DIR:-$HOME/.cache/VorqIosFaceRecon/photos}
FRAME_DIR=${VORQ_DEMO_FRAME_DIR:-$HOME/.cache/VorqIosFaceRecon/demo-frames}

VORQ_TEST_PHOTO_DIR="$PHOTO_DIR" ./scripts/fetch-test-photos.sh >/dev/null
cmake --build "$BUILD_DIR" --target demo_frames >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tools/demo_frames" --photos "$PHOTO_DIR" --out "$FRAME_DIR" "$@"
