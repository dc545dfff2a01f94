#!/usr/bin/env bash
# Web HUD benchmarks, loopback only:
#  1. GET /api/status latency against `git status --porcelain=v1` run as a
#     process on the same generated repository (interleaved, median of 25);
#  2. requests per second of GET / with wrk against nginx serving the same
#     page bytes from a file, in the same run;
#  3. CPU time of an idle dashboard: GET /api/status on an unchanged
#     repository, per poll and per minute (a poll every 3 s), against the CPU
#     time of one `git status --porcelain=v1`;
#  4. 200 concurrent status polls in waves while commits run through the HUD,
#     counting failed requests.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_environment
driver=$(bench_driver hud_bench)

repo=$(BENCH_BUILD="$build" bench/gen-repo.sh status | tail -n 1)
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts `ui` on an ephemeral port for repository $1; sets $hud_port.
start_hud() {
  local out="$work/hud-$RANDOM.out"
  "$bin" ui --port 0 --no-open --repo "$1" > "$out" 2>"$out.err" &
  hud_pid=$!
  pids+=($hud_pid)
  for _ in $(seq 1 300); do
    hud_port=$(sed -n 's/.*http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
    [ -n "$hud_port" ] && return 0
    sleep 0.05
  done
  echo "the HUD did not start: $(cat "$out.err")" >&2
  return 1
}

echo "  repository: $repo"
# Latency and page serving are measured with the answers never kept, so that
# every status request runs git as it does after a change.
VELTRIN_NO_WATCH=1 start_hud "$repo"
port=$hud_port
main_hud_pid=$hud_pid

# 1. status latency
"$driver" status "$port" "$repo" 25 > "$work/status.txt"
values() { awk -v k="$1" '$1 == k {print $2}' "$work/status.txt"; }
hud_ms=$(values hud_status_ms | median)
git_ms=$(values git_status_ms | median)
pair=$(values pair_ratio | median)
ratio=$(awk -v a="$hud_ms" -v b="$git_ms" 'BEGIN {printf "%.3f", a / b}')
printf '  GET /api/status %.2f ms vs git status --porcelain=v1 %.2f ms (medians of 25): ratio %s (median pair ratio %.3f)\n' \
  "$hud_ms" "$git_ms" "$ratio" "$pair"
verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.15) ? "ok" : "MISSED"}')
record "hud GET /api/status / git status --porcelain=v1 (median of 25)" \
  "$(printf '%.2f/%.2f ms = %s' "$hud_ms" "$git_ms" "$ratio")" "<= 1.15" "$verdict"

# 2. GET / throughput against nginx serving the same bytes
"$driver" status "$port" "$repo" 0 > /dev/null  # warm
mkdir -p "$work/nginx/html" "$work/nginx/logs" "$work/nginx/tmp"
curl -s "http://127.0.0.1:$port/" -o "$work/nginx/html/index.html"
page_bytes=$(wc -c < "$work/nginx/html/index.html")
nginx_port=$("$driver" freeport)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    keepalive_timeout 0;
    location = / { try_files /index.html =404; }
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=($nginx_pid)
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.05
done
nginx_bytes=$(curl -s "http://127.0.0.1:$nginx_port/" | wc -c)
fair=1
if [ "$nginx_bytes" != "$page_bytes" ]; then
  echo "  nginx serves $nginx_bytes bytes, the HUD $page_bytes: no fair comparison" >&2
  fair=0
fi

# CPU time (clock ticks) used so far by the given processes, all threads.
cpu_ticks() {
  local total=0 stat
  for p in "$@"; do
    for stat in /proc/"$p"/task/*/stat; do
      total=$((total + $(awk '{print $14 + $15}' "$stat" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
# Runs wrk against port $1; prints "requests_per_second requests".
rps() {
  wrk -t2 -c32 -d4s -H 'Connection: close' "http://127.0.0.1:$1/" 2>/dev/null |
    awk '/requests in/ {n = $1} /Requests\/sec:/ {r = $2} END {print r, n}'
}
nginx_all="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
hud_runs=()
nginx_runs=()
hud_cpu=0 hud_reqs=0 nginx_cpu=0 nginx_reqs=0
for _ in 1 2 3; do
  before=$(cpu_ticks "$main_hud_pid")
  read -r r n < <(rps "$port")
  hud_cpu=$((hud_cpu + $(cpu_ticks "$main_hud_pid") - before)); hud_reqs=$((hud_reqs + n)); hud_runs+=("$r")
  before=$(cpu_ticks $nginx_all)
  read -r r n < <(rps "$nginx_port")
  nginx_cpu=$((nginx_cpu + $(cpu_ticks $nginx_all) - before)); nginx_reqs=$((nginx_reqs + n)); nginx_runs+=("$r")
done
hz=$(getconf CLK_TCK)
hud_us=$(awk -v t="$hud_cpu" -v n="$hud_reqs" -v hz="$hz" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')
nginx_us=$(awk -v t="$nginx_cpu" -v n="$nginx_reqs" -v hz="$hz" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')
hud_rps=$(printf '%s\n' "${hud_runs[@]}" | median)
nginx_rps=$(printf '%s\n' "${nginx_runs[@]}" | median)
rps_ratio=$(awk -v a="$hud_rps" -v b="$nginx_rps" 'BEGIN {printf "%.3f", a / b}')
printf '  GET / (%s bytes), wrk 2 threads 32 connections Connection: close, median of 3 x 4 s: HUD %.0f req/s (%s), nginx %.0f req/s (%s): ratio %s\n' \
  "$page_bytes" "$hud_rps" "${hud_runs[*]}" "$nginx_rps" "${nginx_runs[*]}" "$rps_ratio"
verdict=$(awk -v r="$rps_ratio" 'BEGIN {print (r >= 0.8) ? "ok" : "MISSED"}')
[ "$fair" = 1 ] || verdict=MISSED
record "hud GET / req/s vs nginx (wrk -t2 -c32, close)" \
  "$(printf '%.0f/%.0f = %s' "$hud_rps" "$nginx_rps" "$rps_ratio")" ">= 0.8" "$verdict"
printf '  server CPU per GET / request: HUD %s us, nginx %s us (over all wrk runs)\n' "$hud_us" "$nginx_us"
record "hud GET / server CPU per request vs nginx" "$hud_us/$nginx_us us" "-" info

# 3. an idle dashboard: the answers are kept while nothing changes
start_hud "$repo"
"$driver" idle "$hud_port" "$hud_pid" "$repo" 1500 > "$work/idle.txt"
iv() { awk -v k="$1" '$1 == k {print $2}' "$work/idle.txt"; }
poll_ms=$(iv idle_poll_cpu_ms)
git_cpu_ms=$(iv git_status_cpu_ms)
idle_ratio=$(iv idle_ratio)
minute_ms=$(awk -v p="$poll_ms" 'BEGIN {printf "%.2f", p * 20}')
git_minute_ms=$(awk -v g="$git_cpu_ms" 'BEGIN {printf "%.0f", g * 20}')
printf '  idle GET /api/status: %.3f ms CPU per poll vs %.1f ms CPU per git status (ratio %s); an idle minute (20 polls) %s ms vs %s ms\n' \
  "$poll_ms" "$git_cpu_ms" "$idle_ratio" "$minute_ms" "$git_minute_ms"
verdict=$(awk -v r="$idle_ratio" 'BEGIN {print (r <= 0.1) ? "ok" : "MISSED"}')
record "hud idle poll CPU / git status CPU (1500 polls)" \
  "$(printf '%.3f/%.1f ms = %s' "$poll_ms" "$git_cpu_ms" "$idle_ratio")" "<= 0.1" "$verdict"
record "hud idle minute CPU (20 polls) vs 20 git status" "$minute_ms/$git_minute_ms ms" "-" info

# 4. concurrent polls while commits run, on a small repository of our own
storm_repo="$work/storm-repo"
mkdir -p "$storm_repo"
git -C "$storm_repo" init -q -b main
for i in $(seq 1 200); do printf 'file %d\n' "$i" > "$storm_repo/f$i.txt"; done
git -C "$storm_repo" add -A
git -C "$storm_repo" commit -q -m initial
start_hud "$storm_repo"
"$driver" storm "$hud_port" "$storm_repo" 200 10 > "$work/storm.txt"
sv() { awk -v k="$1" '$1 == k {print $2}' "$work/storm.txt"; }
made=$(git -C "$storm_repo" rev-list --count HEAD)
failed=$(( $(sv poll_failed) + $(sv commit_failed) ))
printf '  %s status polls in %s waves of 200 while %s stage/commit requests ran: %s failed polls, %s failed stage/commit requests, %s commits made\n' \
  "$(sv polls)" "$(sv waves)" "$(sv commit_requests)" "$(sv poll_failed)" "$(sv commit_failed)" "$((made - 1))"
verdict=$([ "$failed" -eq 0 ] && echo ok || echo MISSED)
record "hud failed requests: 200 concurrent polls during commits" \
  "$failed of $(( $(sv polls) + $(sv commit_requests) ))" "0" "$verdict"
