#!/usr/bin/env bash
# Regenerates the spoken prompts (Brazilian Portuguese) that the liveness
# analysis plays: up.mp3, down.mp3, left.mp3, right.mp3 and center.mp3 beside
# this script. The mp3 files are committed; this script is only needed to
# change them. It needs espeak-ng and lame (Debian packages), which
# scripts/install-deps.sh installs; it installs nothing itself.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

need=()
command -v espeak-ng >/dev/null 2>&1 || need+=(espeak-ng)
command -v lame >/dev/null 2>&1 || need+=(lame)
if [ ${#need[@]} -gt 0 ]; then
  echo "make_prompts: missing ${need[*]}; run scripts/install-deps.sh first" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name|text: the name is the resource name the library asks for.
prompts=(
  "up|Vire o rosto para cima"
  "down|Vire o rosto para baixo"
  "left|Vire o rosto para a esquerda"
  "right|Vire o rosto para a direita"
  "center|Vire o rosto para frente"
)

for entry in "${prompts[@]}"; do
  name="${entry%%|*}"
  text="${entry#*|}"
  # A slightly slow, clear voice: the user hears it while turning the head.
  espeak-ng -v pt-br -s 150 -w "$work/$name.wav" "$text"
  # Mono speech at 64 kbit/s keeps every prompt small. No ID3 tag and no
  # replay-gain analysis, so the same tools give the same bytes again.
  lame --quiet -m m -b 64 --noreplaygain "$work/$name.wav" "$here/$name.mp3"
  echo "make_prompts: $name.mp3 ($(stat -c %s "$here/$name.mp3") bytes) \"$text\""
done
