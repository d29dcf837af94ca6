#!/usr/bin/env bash
# Instructions per input sample of the always-on pipelines and of the peer
# libraries doing the same jobs, counted by callgrind over the processing loop
# only (models loaded, states created and audio read beforehand). Unlike
# wall-clock figures these are repeatable on a busy machine.
#
#   bench/callgrind.sh [--build DIR] [--keep DIR] [PIPELINE...]
#
#   --build DIR   the build folder holding bench/callgrind_pipelines
#                 (default build/default; it is built there if missing)
#   --keep DIR    keep the callgrind output files there (callgrind_annotate
#                 them to see where the instructions go)
#   PIPELINE...   only these (bench/callgrind_pipelines without arguments
#                 lists them); default all
#
# Prints one line per pipeline: instructions per input sample, total
# instructions, input samples, the checksum of what the loop produced (equal
# checksums between two builds mean equal results) and what it measures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
keep=""
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) mkdir -p "$2"; build=$(cd "$2" && pwd); shift ;;
    --keep) mkdir -p "$2"; keep=$(cd "$2" && pwd); shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "bench/callgrind.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1") ;;
  esac
  shift
done

command -v valgrind >/dev/null || { echo "bench/callgrind.sh: valgrind is missing (scripts/bootstrap installs it)" >&2; exit 1; }
prog="$build/bench/callgrind_pipelines"
if [ ! -x "$prog" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
  nice -n 10 cmake --build "$build" --target callgrind_pipelines -j2 >/dev/null
fi

out=${keep:-$(mktemp -d)}
[ -n "$keep" ] || trap 'rm -rf "$out"' EXIT

printf '%-24s %10s %14s %9s %-16s %s\n' pipeline "Ir/sample" instructions samples checksum "what"
"$prog" | while IFS=$'\t' read -r name what; do
  if [ ${#only[@]} -gt 0 ]; then
    wanted=0
    for o in "${only[@]}"; do [ "$o" = "$name" ] && wanted=1; done
    [ $wanted -eq 1 ] || continue
  fi
  file="$out/callgrind.out.$name"
  result=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file" \
      "$prog" "$name" 2>/dev/null) || { printf '%-24s %10s\n' "$name" "failed"; continue; }
  samples=$(sed -n 's/.*samples=\([0-9]*\).*/\1/p' <<<"$result")
  checksum=$(sed -n 's/.*checksum=\([0-9a-f]*\).*/\1/p' <<<"$result")
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file" | tail -n 1)
  [ -n "$total" ] || total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$file" | tail -n 1)
  per=$(awk -v t="$total" -v s="$samples" 'BEGIN { printf "%.1f", t / s }')
  printf '%-24s %10s %14s %9s %-16s %s\n' "$name" "$per" "$total" "$samples" "$checksum" "$what"
done
