#!/bin/sh
# Rebuilds the endpointer fixtures of this folder:
#   speech.wav            9.25 s of 16 kHz mono speech (espeak-ng) with silences and
#                         a faint noise floor
#   endpointer_model.bin  the demo model, from endpointer_model.json
#
#   testdata/endpointer/make_testdata.sh [path/to/voxlet]    (default build/default/tools/voxlet)
#
# espeak-ng and sox output may differ slightly between versions; the tests only
# rely on the speech lying at about 1.03-3.51 s and 5.46-7.82 s.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
voxlet=${1:-build/default/tools/voxlet}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en-us -s 150 -w "$tmp/a.wav" "Hello, this is a test of the endpointer."
espeak-ng -v en-us -s 150 -w "$tmp/b.wav" "Turn on the lights in the kitchen, please."
sox -R "$tmp/a.wav" -r 16000 -c 1 -b 16 "$tmp/a16.wav"
sox -R "$tmp/b.wav" -r 16000 -c 1 -b 16 "$tmp/b16.wav"
sox -R -n -r 16000 -c 1 -b 16 "$tmp/s1.wav" trim 0 1.0
sox -R -n -r 16000 -c 1 -b 16 "$tmp/s15.wav" trim 0 1.5
sox -R "$tmp/s1.wav" "$tmp/a16.wav" "$tmp/s15.wav" "$tmp/b16.wav" "$tmp/s1.wav" "$tmp/clean.wav"
sox -R -n -r 16000 -c 1 -b 16 "$tmp/noise.wav" synth "$(soxi -D "$tmp/clean.wav")" whitenoise vol 0.003
sox -R -m "$tmp/clean.wav" "$tmp/noise.wav" "$here/speech.wav"

"$voxlet" model build "$here/endpointer_model.json" "$here/endpointer_model.bin"
