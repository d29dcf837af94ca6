#!/bin/sh
# Rebuilds the model variants of this folder from ../tone_model.json:
#   testdata/hotword/java/make_java_models.sh [path/to/voxlet]   (default build/default/tools/voxlet)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
voxlet=${1:-build/default/tools/voxlet}
/usr/bin/python3 "$here/make_java_models.py"
"$voxlet" model tflite "$here/tone_fine_tflite.json" "$here/tone_fine.tflite"
for m in tone_no_speaker tone_unlock tone_two_channel tone_tflite foreign_speaker; do
  "$voxlet" model build "$here/$m.json" "$here/$m.bin"
done
