#!/usr/bin/env bash
# Echo canceller evaluation on simulated living rooms, next to speexdsp and
# webrtc's canceller (see bench/echo/README.md). Prints Markdown tables.
#
#   bench/echo/run.sh                the recommended configuration
#                                    (testdata/echo_canceller/default_config.json)
#                                    and every field at its default
#                                    (configs/field_defaults.json) on the
#                                    held-out cases, with the peers
#   bench/echo/run.sh --config NAME=FILE [--config ...]   other configurations
#   bench/echo/run.sh --limits [--eraser SUPPORT_MS:PASSES ...]   what limits
#                                    the canceller (limits.py, tuning split)
#   options: --split tuning|heldout (default heldout), --quick (every fifth
#            case), --no-peers, --json FILE, --png FILE, --cost (instructions
#            per sample under valgrind instead), --work DIR (default: under the
#            cache), --jobs N (cases run at once, default 1)
#
# Not a test and not part of CI: a few minutes. Makes its Python environment
# under the cache from bench/echo/requirements.txt on first use, and builds
# `voxlet` and `echo_eval_run` in build/default.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

args=()
have_config=0
limits=0
for a in "$@"; do
  case "$a" in
    --limits) limits=1; continue ;;
    --config) have_config=1 ;;
    --cost) command -v valgrind >/dev/null || { echo "bench/echo/run.sh --cost needs valgrind (apt-get install valgrind)" >&2; exit 1; } ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
  esac
  args+=("$a")
done
[ $have_config -eq 1 ] || [ $limits -eq 1 ] || args+=(--config "recommended=testdata/echo_canceller/default_config.json"
                                 --config "field_defaults=bench/echo/configs/field_defaults.json")

scripts/bootstrap
cache=${VOXLET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voxlet}
build="$root/build/default"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DVOXLET_CACHE_DIR="$cache" -DVOXLET_BUILD_TOOLS=ON -DVOXLET_BUILD_BENCH=ON >/dev/null
nice -n 10 cmake --build "$build" -j"${VOXLET_JOBS:-2}" --target voxlet echo_eval_run -- --no-print-directory \
  >"$build/echo-eval-build.log" 2>&1 || { tail -n 40 "$build/echo-eval-build.log"; exit 1; }

venv="$cache/echo-eval-venv"
want=$(sha256sum bench/echo/requirements.txt | cut -d' ' -f1)
if [ "$(cat "$venv/.requirements-sha256" 2>/dev/null)" != "$want" ]; then
  echo "bench/echo: installing its Python packages into $venv" >&2
  [ -x "$venv/bin/python" ] || python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q -r bench/echo/requirements.txt
  echo "$want" >"$venv/.requirements-sha256"
fi

# One thread per process: the machine is shared, and the cases are small.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
[ $limits -eq 0 ] || exec "$venv/bin/python" bench/echo/limits.py --voxlet "$build/tools/voxlet" \
  --runner "$build/bench/echo_eval_run" "${args[@]}"
exec "$venv/bin/python" bench/echo/evaluate.py --voxlet "$build/tools/voxlet" \
  --runner "$build/bench/echo_eval_run" "${args[@]}"
