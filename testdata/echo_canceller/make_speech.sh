#!/bin/sh
# Regenerates the speech fixtures of the echo canceller's tests: two voices as
# headerless 16 kHz 16-bit little-endian mono PCM (far_end.raw is played by the
# device, near_end.raw is the talker at the microphone).
# Needs espeak-ng and sox (scripts/bootstrap installs both).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 150 -w "$tmp/far.wav" \
  "The weather today is mostly sunny with a light breeze from the west. Tomorrow brings clouds and some rain in the afternoon, so keep an umbrella close by."
espeak-ng -v en-gb+f3 -s 160 -w "$tmp/near.wav" \
  "Please turn the volume down and call my sister when you have a minute."
sox "$tmp/far.wav" -r 16000 -b 16 -c 1 -e signed-integer -t raw far_end.raw
sox "$tmp/near.wav" -r 16000 -b 16 -c 1 -e signed-integer -t raw near_end.raw
