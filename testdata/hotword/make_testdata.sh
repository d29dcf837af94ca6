#!/bin/sh
# Rebuilds the hotword fixtures of this folder:
#   tone_model.json  the demo tone hotword model, from make_tone_model.py
#   tone_model.bin   built from it by the voxlet tool (sealed with its checksum)
#   tone_demo.wav    13.6 s of 16 kHz mono demo audio, from make_tone_audio.py
#
#   testdata/hotword/make_testdata.sh [path/to/voxlet]    (default build/default/tools/voxlet)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
voxlet=${1:-build/default/tools/voxlet}
/usr/bin/python3 "$here/make_tone_model.py" > "$here/tone_model.json"
"$voxlet" model build "$here/tone_model.json" "$here/tone_model.bin"
/usr/bin/python3 "$here/make_tone_audio.py" "$here/tone_demo.wav"
