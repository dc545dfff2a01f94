#!/usr/bin/env bash
# Runs every benchmark against the binary in build dir $1, then prints one
# table with every figure and its goal.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export VELTRIN_BIN="$PWD/$build/veltrin-git"
export BENCH_BUILD="$PWD/$build"
export BENCH_SUMMARY="$PWD/$build/bench-summary.tsv"
: > "$BENCH_SUMMARY"
for script in bench/engine.sh bench/hud.sh bench/mcp.sh bench/soak.sh; do
  [ -x "$script" ] || continue
  echo "== $script"
  "$script" || echo "  ($script ended with status $?)"
done
echo
echo "== summary"
printf '%-52s %-24s %-16s %s\n' "benchmark" "figure" "goal" "verdict"
while IFS=$'\t' read -r name figure goal verdict; do
  printf '%-52s %-24s %-16s %s\n' "$name" "$figure" "$goal" "$verdict"
done < "$BENCH_SUMMARY"
