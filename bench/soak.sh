#!/usr/bin/env bash
# Soak of every face, loopback only (driver: bench/soak_driver.mjs): the Web
# HUD for SOAK_SECONDS (default 300) under 3 status pollers and a writer that
# resolves real merge conflicts, stages and commits through it; the MCP
# server fed SOAK_MCP_REQUESTS (default 100,000) mixed requests meanwhile.
# Figures: requests served and failed, peak / after-warm-up / final resident
# memory of both servers, and whether every file the writer touched ended
# as it must.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${BENCH_BUILD:-$PWD/build}
export VELTRIN_BIN=${VELTRIN_BIN:-$build/veltrin-git}
export SOAK_SECONDS=${SOAK_SECONDS:-300}
export SOAK_MCP_REQUESTS=${SOAK_MCP_REQUESTS:-100000}

result=$(mktemp)
trap 'rm -f "$result"' EXIT
node bench/soak_driver.mjs > "$result"

# One "key value" line per figure.
figures=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  for (const [k, v] of Object.entries(r)) console.log(k, Array.isArray(v) ? JSON.stringify(v) : v);
' "$result")
get() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }' <<< "$figures"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
verdict() { if [ "${1:-0}" = 1 ]; then echo ok; else echo MISSED; fi; }
# No growth after warm-up: the final figure within 10% (and 4 MiB) of the one taken then.
flat() { awk -v a="$1" -v b="$2" 'BEGIN { print (b <= a * 1.10 || b - a <= 4096) ? 1 : 0 }'; }

served=$(get hud_served); failed=$(get hud_failed)
echo "  HUD: $served requests served in ${SOAK_SECONDS}s ($(get hud_polls) polls, $(get writer_requests) writer requests," \
     "$(get rounds) rounds, $(get chunks_resolved) chunks resolved, $(get commits) commits), $failed failed"
echo "  HUD memory: peak $(mib "$(get hud_rss_peak_kib)"), after the first minute $(mib "$(get hud_rss_after_first_minute_kib)")," \
     "final $(mib "$(get hud_rss_final_kib)")"
echo "  MCP: $(get mcp_sent) requests sent in $(get mcp_seconds)s; $(get mcp_answered) of the $(get mcp_expected) that call for an answer" \
     "answered as expected (the rest are notifications and cut lines), $(get mcp_failed) failed"
echo "  MCP memory: peak $(mib "$(get mcp_rss_peak_kib)"), after a tenth of the requests $(mib "$(get mcp_rss_after_warmup_kib)")," \
     "final $(mib "$(get mcp_rss_final_kib)")"
echo "  files: $(get files_ok) of $(get files_checked) as expected in work tree and HEAD; tree clean: $(get tree_clean);" \
     "harness git retries on the index lock: $(get harness_git_retries)"
[ "$(get failures)" != "[]" ] && echo "  first failures: $(get failures)"

record "soak: HUD requests served (${SOAK_SECONDS}s)" "$served" "-" info
record "soak: HUD failed requests" "$failed" "0" "$(verdict $([ "$failed" = 0 ] && [ "$(get hud_alive)" = true ] && echo 1))"
record "soak: HUD peak RSS" "$(mib "$(get hud_rss_peak_kib)")" "-" info
record "soak: HUD final RSS vs after first minute" \
  "$(mib "$(get hud_rss_final_kib)") / $(mib "$(get hud_rss_after_first_minute_kib)")" "no growth" \
  "$(verdict "$(flat "$(get hud_rss_after_first_minute_kib)" "$(get hud_rss_final_kib)")")"
record "soak: MCP requests sent / answered" "$(get mcp_sent) / $(get mcp_answered)" "$(get mcp_expected) answers" \
  "$(verdict $([ "$(get mcp_answered)" = "$(get mcp_expected)" ] && echo 1))"
record "soak: MCP failed requests" "$(get mcp_failed)" "0" "$(verdict $([ "$(get mcp_failed)" = 0 ] && echo 1))"
record "soak: MCP peak RSS" "$(mib "$(get mcp_rss_peak_kib)")" "-" info
record "soak: MCP final RSS vs after warm-up" \
  "$(mib "$(get mcp_rss_final_kib)") / $(mib "$(get mcp_rss_after_warmup_kib)")" "no growth" \
  "$(verdict "$(flat "$(get mcp_rss_after_warmup_kib)" "$(get mcp_rss_final_kib)")")"
record "soak: writer's files intact" "$(get files_ok)/$(get files_checked)" "all" \
  "$(verdict $([ "$(get files_ok)" = "$(get files_checked)" ] && [ "$(get tree_clean)" = true ] && echo 1))"
