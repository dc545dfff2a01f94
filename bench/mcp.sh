#!/usr/bin/env bash
# MCP server benchmarks: start-up to the initialize answer, a pipelined stream
# of tools/list requests, git_status latency against plain `git status`, and
# the peak memory of the server across these runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_environment
driver=$(bench_driver mcp_bench)

repo=$(BENCH_BUILD="$build" bench/gen-repo.sh status | tail -n 1)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
peak=0
note_rss() {
  local kib
  kib=$(awk '$1 == "max_rss_kib" {print $2}' "$out")
  [ "$kib" -gt "$peak" ] && peak=$kib
  return 0
}
values() { awk -v k="$1" '$1 == k {print $2}' "$out"; }

echo "  repository: $repo"

"$driver" startup "$bin" "$repo" 20 > "$out"
startup=$(values startup_ms | median)
note_rss
verdict=$(awk -v v="$startup" 'BEGIN {print (v <= 10) ? "ok" : "MISSED"}')
record "mcp start-up to initialize answer (median of 20)" "$(printf '%.2f ms' "$startup")" "<= 10 ms" "$verdict"

"$driver" pipeline "$bin" "$repo" 10000 > "$out"
pipeline=$(values pipeline_ms)
note_rss
verdict=$(awk -v v="$pipeline" 'BEGIN {print (v < 1000) ? "ok" : "MISSED"}')
record "mcp 10,000 pipelined tools/list" "$(printf '%.1f ms' "$pipeline")" "< 1000 ms" "$verdict"

"$driver" status "$bin" "$repo" 25 > "$out"
mcp_status=$(values mcp_status_ms | median)
git_status=$(values git_status_ms | median)
pair_ratio=$(values pair_ratio | median)
note_rss
ratio=$(awk -v a="$mcp_status" -v b="$git_status" 'BEGIN {printf "%.3f", a / b}')
printf '  git_status call %.2f ms (median of 25) vs git status --porcelain=v1 %.2f ms: ratio %s (median of pair ratios %.3f)\n' \
  "$mcp_status" "$git_status" "$ratio" "$pair_ratio"
verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.10) ? "ok" : "MISSED"}')
record "mcp git_status / git status --porcelain=v1 (median of 25)" \
  "$(printf '%.2f/%.2f ms = %s' "$mcp_status" "$git_status" "$ratio")" "<= 1.10" "$verdict"

record "mcp peak memory (max RSS over these runs)" "$(awk -v k="$peak" 'BEGIN {printf "%.1f MiB", k / 1024}')" "-" info
