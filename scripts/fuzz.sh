#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for SECONDS (60 by
# default) each: scripts/fuzz.sh [SECONDS]. Each target starts from a copy of
# its seed corpus in a temporary directory, so the repository is not
# modified. Fails when any target crashes, leaks, hangs or exceeds its memory
# limit; the input that did it is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh --test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=$PWD/build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
while read -r name binary corpus dictionary; do
  [[ -n $name ]] || continue
  mkdir -p "$work/$name"
  cp -R "$corpus/." "$work/$name/"
  options=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/$name-")
  [[ -n ${dictionary:-} ]] && options+=(-dict="$dictionary")
  echo "fuzz: $name for ${seconds}s from $(find "$corpus" -type f | wc -l) seeds"
  log=$work/$name.log
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$binary" "${options[@]}" "$work/$name" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" | sed 's/^/  /'
  else
    echo "fuzz: $name FAILED; the end of its log:" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done < build/fuzz/fuzz/fuzzers.txt
exit $status
