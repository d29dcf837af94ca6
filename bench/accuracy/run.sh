#!/usr/bin/env bash
# Accuracy of the endpointer and hotword models on held-out synthetic speech
# (voices, texts and backgrounds that training never used), clean and at 10 dB
# and 0 dB SNR, through the library's engines. Prints a Markdown table.
#
#   bench/accuracy/run.sh                  the models in testdata/models (every
#                                          endpointer*.data there is an endpointer,
#                                          every other *.data a hotword model)
#   bench/accuracy/run.sh --endpointer MODEL --hotword MODEL   (each repeatable)
#   options: --streams N (per condition, default 180 streams of 40 s: two hours),
#            --seed S, --jobs N, --work DIR (keep the audio, reuse it next time),
#            --json FILE (every number), --voxlet PATH (default: built here)
#
# Not a test: takes a few minutes (synthesis, then the engines). The audio
# comes from tools/train/streams.py; see bench/accuracy/accuracy.py for the
# definitions of the numbers.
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
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
  esac
done

if [ $have_voxlet -eq 0 ]; then
  scripts/bootstrap
  build="$root/build/default"
  cache=${VOXLET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voxlet}
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DVOXLET_CACHE_DIR="$cache" -DVOXLET_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target voxlet -- --no-print-directory >"$build/accuracy-build.log" 2>&1 ||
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
    echo "accuracy: no trained models in testdata/models; measuring the demo fixtures instead" >&2
    args+=(--endpointer testdata/endpointer/endpointer_model.bin --hotword testdata/hotword/tone_model.bin)
  fi
fi

# Debian's Python, which has numpy (scripts/bootstrap installs python3-numpy).
exec /usr/bin/python3 "$root/bench/accuracy/accuracy.py" "${args[@]}"
