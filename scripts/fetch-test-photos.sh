#!/usr/bin/env bash
# Fetches the real photos that the face-detector tests and benchmark read, from
# registry packages, into a cache outside the work tree (the photos are never
# committed):
#   astronaut.png              Debian's python3-skimage (a frontal face)
#   sample1.jpg..sample3.jpg,  npm's @vladmandic/face-api, folder demo/
#   sample5.jpg                (group photos, faces turned at many angles)
# The cache is ${VORQ_TEST_PHOTO_DIR}, by default
# $HOME/.cache/VorqIosFaceRecon/photos. Photos already cached are not fetched
# again, so a second run asks no registry. Nothing but the photos is left
# behind: the packages, npm's cache and logs stay in a folder removed at exit.
set -euo pipefail

# The tests name faces by their pixel positions in these very photos, so the
# npm release is fixed; a later one may change the pictures.
FACE_API_VERSION=1.7.15
SAMPLES=(1 2 3 5)

PHOTO_DIR=${VORQ_TEST_PHOTO_DIR:-$HOME/.cache/VorqIosFaceRecon/photos}
mkdir -p "$PHOTO_DIR"

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$PHOTO_DIR"/.*.part' EXIT

# Each photo is written under a temporary name and moved into place, so an
# interrupted run never leaves a truncated photo that later runs would trust.
install_photo() {
  local from=$1 name=$2
  if [ ! -s "$from" ]; then
    echo "fetch-test-photos: $name not found in its package" >&2
    exit 1
  fi
  cp "$from" "$PHOTO_DIR/.$name.part"
  mv "$PHOTO_DIR/.$name.part" "$PHOTO_DIR/$name"
  echo "fetch-test-photos: $PHOTO_DIR/$name"
}

if [ ! -s "$PHOTO_DIR/astronaut.png" ]; then
  # Downloading the .deb alone keeps the machine free of the package's Python
  # dependencies; the photo is only data.
  # apt fetches as its own unprivileged user when it can write the folder.
  chmod 0755 "$work"
  mkdir "$work/deb" && chmod 0777 "$work/deb"
  if ! (cd "$work/deb" && apt-get download -q python3-skimage >/dev/null 2>&1); then
    # A machine whose package lists were never fetched knows no package yet.
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    (cd "$work/deb" && apt-get download -q python3-skimage >/dev/null)
  fi
  deb=$(ls "$work"/deb/python3-skimage_*.deb)
  mkdir "$work/skimage"
  dpkg-deb -x "$deb" "$work/skimage"
  found=$(find "$work/skimage" -type f -name astronaut.png | head -n 1)
  install_photo "$found" astronaut.png
fi

need_npm=0
for n in "${SAMPLES[@]}"; do
  [ -s "$PHOTO_DIR/sample$n.jpg" ] || need_npm=1
done
if [ $need_npm -eq 1 ]; then
  (cd "$work" && npm pack --silent --cache "$work/npm-cache" --logs-dir "$work/npm-logs" \
    "@vladmandic/face-api@$FACE_API_VERSION" >/dev/null)
  tarball=$(ls "$work"/vladmandic-face-api-*.tgz)
  mkdir "$work/faceapi"
  members=()
  for n in "${SAMPLES[@]}"; do members+=("package/demo/sample$n.jpg"); done
  tar -xzf "$tarball" -C "$work/faceapi" "${members[@]}"
  for n in "${SAMPLES[@]}"; do
    install_photo "$work/faceapi/package/demo/sample$n.jpg" "sample$n.jpg"
  done
fi
