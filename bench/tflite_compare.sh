#!/usr/bin/env bash
# The TensorFlow Lite hotword benchmark (bench/tflite_bench) of this checkout
# and of another revision, run in turns in one session so both see the same
# machine load; prints the best and the median CPU time per evaluation of
# each, and their ratios.
#
#   bench/tflite_compare.sh REV [--build DIR] [--rounds N] [--filter REGEX]
#
#   REV         the revision to compare with (e.g. a commit before a kernel change)
#   --build DIR this checkout's build folder (default build/default; tflite_bench
#               is built there if missing)
#   --rounds N  turns of each binary (default 5), each of 0.5 s per benchmark
#   --filter R  benchmarks to run (default all four)
#
# REV's tree is exported with git archive into build/compare-REV and its
# tflite_bench built there (once; only that target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=""
build="$root/build/default"
rounds=5
filter="."
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift ;;
    --rounds) rounds=$2; shift ;;
    --filter) filter=$2; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "bench/tflite_compare.sh: unknown option $1" >&2; exit 2 ;;
    *) rev=$1 ;;
  esac
  shift
done
[ -n "$rev" ] || { echo "bench/tflite_compare.sh: give the revision to compare with" >&2; exit 2; }
commit=$(git -C "$root" rev-parse --short "$rev^{commit}")
cache=${VOXLET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voxlet}

build_bench() {  # source dir, build dir
  if [ ! -x "$2/bench/tflite_bench" ]; then
    [ -f "$2/CMakeCache.txt" ] || cmake -S "$1" -B "$2" -DVOXLET_CACHE_DIR="$cache" >/dev/null
    nice -n 10 cmake --build "$2" --target tflite_bench -j2 >/dev/null
  fi
}
old_src="$root/build/compare-$commit/src"
if [ ! -f "$old_src/CMakeLists.txt" ]; then
  mkdir -p "$old_src"
  git -C "$root" archive "$commit" | tar -x -C "$old_src"
fi
build_bench "$old_src" "$root/build/compare-$commit/build"
build_bench "$root" "$build"
old="$root/build/compare-$commit/build/bench/tflite_bench"
new="$build/bench/tflite_bench"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < rounds; ++i)); do
  for side in old new; do
    bin=$old; [ $side = new ] && bin=$new
    "$bin" --benchmark_filter="$filter" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
      awk -F, -v side=$side '/^"BM_/ { gsub(/"/, "", $1); print side, $1, $4 }' >>"$out/times"
  done
done
# The best of the rounds (interference from other work only ever adds time)
# and the median.
printf '%-26s %14s %14s %7s %14s\n' benchmark "$commit best" "this best" ratio "median ratio"
awk '
  { t[$2, $1, ++n[$2, $1]] = $3; names[$2] = 1 }
  function sorted(name, side, a,   k, m, i, j, x) {
    m = n[name, side]
    for (k = 1; k <= m; ++k) a[k] = t[name, side, k]
    for (i = 2; i <= m; ++i) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x }
    return m
  }
  function median(a, m) { return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  END {
    for (name in names) {
      mo = sorted(name, "old", o); mn = sorted(name, "new", w)
      printf "%-26s %11.1f us %11.1f us %6.2fx %13.2fx\n", name, o[1] / 1000, w[1] / 1000,
             o[1] / w[1], median(o, mo) / median(w, mn)
    }
  }' "$out/times" | sort
