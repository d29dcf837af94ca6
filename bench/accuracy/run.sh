#!/usr/bin/env bash
# Accuracy of the endpointer and hotword models on held-out synthetic audio
# (voices, speakers, texts and backgrounds that training never uses), measured
# as wake-word engines and voice activity detectors are measured, through the
# library's engines (the voxlet tool). Writes accuracy.md, accuracy.json and a
# DET curve per hotword model (det_<model>.png) to the output folder.
#
#   bench/accuracy/run.sh                  the models in testdata/models (every
#                                          endpointer*.data there is an endpointer,
#                                          every other *.data a hotword model)
#   bench/accuracy/run.sh --endpointer MODEL --hotword MODEL   (each repeatable)
#   options: --quick (a small run, a few minutes), --jobs N (default 2),
#            --out DIR (default bench/accuracy/out), --seed S, --floor F (lowest
#            fine threshold swept), --no-peers, --voxlet PATH (default: built here)
#
# Not a test. The audio is synthesised once and cached under
# ${VOXLET_CACHE:-~/.cache/voxlet}/accuracy; the tools' virtual environment
# (tools/train/trainenv.py) provides silero-vad, webrtcvad, piper-tts and
# matplotlib. See bench/accuracy/accuracy.py and metrics.py for the numbers.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

args=("$@")
have_model=0
have_voxlet=0
for a in "${args[@]}"; do
  case "$a" in
    --endpointer|--hotword) have_model=1 ;;
    --voxlet) have_voxlet=1 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
  esac
done

if [ $have_voxlet -eq 0 ]; then
  scripts/bootstrap
  build="$root/build/default"
  cache=${VOXLET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voxlet}
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DVOXLET_CACHE_DIR="$cache" -DVOXLET_BUILD_TOOLS=ON >/dev/null
  nice -n 10 cmake --build "$build" -j2 --target voxlet -- --no-print-directory >"$build/accuracy-build.log" 2>&1 ||
    { tail -n 40 "$build/accuracy-build.log"; exit 1; }
  args+=(--voxlet "$build/tools/voxlet")
fi

if [ $have_model -eq 0 ]; then
  shopt -s nullglob
  for m in testdata/models/*.data; do
    case "$(basename "$m")" in
      endpointer*) args+=(--endpointer "$m") ;;
      *) args+=(--hotword "$m") ;;
    esac
  done
  shopt -u nullglob
  if [ ! -f testdata/models/endpointer.data ] && [ ! -f testdata/models/hey_cadence.data ]; then
    echo "accuracy: no trained models in testdata/models (tools/train/train_all.py makes them)" >&2
    exit 1
  fi
fi

# Debian's Python starts it; accuracy.py re-enters the tools' virtual environment.
exec /usr/bin/python3 "$root/bench/accuracy/accuracy.py" "${args[@]}"
