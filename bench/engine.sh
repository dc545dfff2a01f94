#!/usr/bin/env bash
# Engine benchmarks: status and log against git itself, the conflict scanner
# against grep, and peak memory of status with 100,000 untracked files.
# Env: VELTRIN_BIN (the binary), BENCH_BUILD (build dir, caches), BENCH_SUMMARY.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_BUILD=${BENCH_BUILD:-build}
BENCH_BUILD=$(cd "$BENCH_BUILD" && pwd)
export BENCH_BUILD
VELTRIN_BIN=${VELTRIN_BIN:-$BENCH_BUILD/veltrin-git}
RUNS=${BENCH_RUNS:-15}
source bench/lib.sh

# Same scrubbed git environment as the generator; no colour in reports.
export HOME="$BENCH_BUILD/bench-home" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 TZ=UTC LC_ALL=C NO_COLOR=1
unset CLICOLOR_FORCE GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
mkdir -p "$HOME"

now_ns() { date +%s%N; }
# Milliseconds one command takes, its output discarded.
time_ms() {
  local start end
  start=$(now_ns)
  "$@" > /dev/null 2>&1
  end=$(now_ns)
  echo "scale=3; ($end - $start) / 1000000" | bc
}
# The same, with the output kept in a file: grep stops at its first match
# when its output is /dev/null, which would time nothing.
time_ms_to_file() {
  local start end
  start=$(now_ns)
  "$@" > "$BENCH_BUILD/bench-output.tmp" 2>&1
  end=$(now_ns)
  echo "scale=3; ($end - $start) / 1000000" | bc
}
ratio() { echo "scale=3; $1 / $2" | bc; }
verdict() { if [ "$(echo "$1 <= $2" | bc)" = 1 ]; then echo ok; else echo MISSED; fi; }

# Runs two commands alternately RUNS times (after one warm-up each) and sets
# MED_A, MED_B to their median milliseconds.
compare() {
  local -n cmd_a=$1 cmd_b=$2
  local a=() b=() i
  "${cmd_a[@]}" > /dev/null 2>&1 || true
  "${cmd_b[@]}" > /dev/null 2>&1 || true
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(time_ms "${cmd_a[@]}")")
    b+=("$(time_ms "${cmd_b[@]}")")
  done
  MED_A=$(printf '%s\n' "${a[@]}" | median)
  MED_B=$(printf '%s\n' "${b[@]}" | median)
}

driver="$BENCH_BUILD/scan_bench"
libs=("$BENCH_BUILD/libveltrin_main.a" "$BENCH_BUILD/libveltrin_ui.a" "$BENCH_BUILD/libveltrin_mcp.a"
      "$BENCH_BUILD/libveltrin_engine.a" "$BENCH_BUILD/libveltrin_platform.a")
if [ ! -x "$driver" ] || [ bench/scan_bench.cpp -nt "$driver" ] || [ "$BENCH_BUILD/libveltrin_engine.a" -nt "$driver" ]; then
  g++ -O2 -std=c++20 -Isrc -DASIO_STANDALONE bench/scan_bench.cpp "${libs[@]}" -pthread -o "$driver"
fi
# Median CPU time (user + system, children included) of each command, which a
# busy machine disturbs far less than the wall clock; sets CPU_A, CPU_B.
compare_cpu() {
  local -n cmd_a=$1 cmd_b=$2
  local a=() b=() i
  for ((i = 0; i < RUNS; i++)); do
    a+=("$("$driver" child-rss "${cmd_a[@]}" 2>&1 | awk '$1 == "cpu_ms" {print $2}')")
    b+=("$("$driver" child-rss "${cmd_b[@]}" 2>&1 | awk '$1 == "cpu_ms" {print $2}')")
  done
  CPU_A=$(printf '%s\n' "${a[@]}" | median)
  CPU_B=$(printf '%s\n' "${b[@]}" | median)
}

status_repo=$(bench/gen-repo.sh status | tail -n 1)
history_repo=$(bench/gen-repo.sh history | tail -n 1)
untracked_repo=$(bench/gen-repo.sh untracked | tail -n 1)

echo "-- (a) status: 20,000 files, 2,000 modified, 500 untracked; $RUNS runs each, interleaved"
veltrin_status=("$VELTRIN_BIN" --repo "$status_repo" status)
git_status=(git -C "$status_repo" status --porcelain=v1)
compare veltrin_status git_status
r=$(ratio "$MED_A" "$MED_B")
echo "   veltrin-git status ${MED_A} ms   git status --porcelain=v1 ${MED_B} ms   ratio ${r}"
record "status: veltrin-git median" "${MED_A} ms" "-" info
record "status: git status --porcelain=v1 median" "${MED_B} ms" "-" info
record "status: ratio to git" "$r" "<= 1.10" "$(verdict "$r" 1.10)"
compare_cpu veltrin_status git_status
cpu_r=$(ratio "$CPU_A" "$CPU_B")
echo "   CPU time: veltrin-git ${CPU_A} ms   git ${CPU_B} ms   ratio ${cpu_r}"
record "status: CPU time ratio to git" "$cpu_r" "-" info

echo "-- (b) log --limit 10000 on $(git -C "$history_repo" rev-list --count HEAD) commits; $RUNS runs each, interleaved"
pretty="--pretty=format:%H%x1f%h%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s%x1e"
veltrin_log=("$VELTRIN_BIN" --repo "$history_repo" log --limit 10000)
git_log=(git -C "$history_repo" log -n10000 "$pretty")
compare veltrin_log git_log
r=$(ratio "$MED_A" "$MED_B")
log_a=$MED_A log_b=$MED_B
# git flushes after every commit unless its output is a regular file, so a
# reader on a pipe pays one wake-up per commit: this is the pipe's own floor.
git_log_pipe=(sh -c 'git -C "$0" log -n10000 "$1" | cat' "$history_repo" "$pretty")
compare git_log_pipe git_log
pipe_r=$(ratio "$MED_A" "$MED_B")
echo "   veltrin-git log ${log_a} ms   git log ${log_b} ms   ratio ${r}   (git log | cat ${MED_A} ms, ratio ${pipe_r})"
record "log 10000: veltrin-git median" "${log_a} ms" "-" info
record "log 10000: git log median" "${log_b} ms" "-" info
record "log 10000: git log into a pipe, ratio" "$pipe_r" "-" info
record "log 10000: ratio to git" "$r" "<= 1.10" "$(verdict "$r" 1.10)"
compare_cpu veltrin_log git_log
cpu_r=$(ratio "$CPU_A" "$CPU_B")
echo "   CPU time: veltrin-git ${CPU_A} ms   git ${CPU_B} ms   ratio ${cpu_r}"
record "log 10000: CPU time ratio to git" "$cpu_r" "-" info

echo "-- (c) conflict scanner on 100 MB with 10,000 regions"
conflict_file="$BENCH_BUILD/bench-conflicts.txt"
if [ ! -f "$conflict_file.complete" ]; then
  # 10,000 regions of 3 + 3 lines, each after 170 lines of ordinary code.
  awk 'BEGIN {
         for (r = 0; r < 10000; r++) {
           for (i = 0; i < 170; i++)
             printf "    if (value_%d < limit && index_%d >= 0) { total += weight[%d]; }\n", i, r, i
           print "<<<<<<< HEAD"
           for (i = 0; i < 3; i++) printf "    ours_line_%d(region_%d);\n", i, r
           print "======="
           for (i = 0; i < 3; i++) printf "    theirs_line_%d(region_%d);\n", i, r
           print ">>>>>>> feature/branch-" r
         }
       }' > "$conflict_file"
  touch "$conflict_file.complete"
fi
size_mb=$(echo "scale=1; $(stat -c %s "$conflict_file") / 1048576" | bc)
figures=$("$driver" scan "$conflict_file" "$RUNS" 2>&1)
chunks=$(awk '$1 == "chunks" {print $2}' <<< "$figures")
scan_s=$(awk '$1 == "scan_seconds" {print $2}' <<< "$figures")
read_scan_s=$(awk '$1 == "read_scan_seconds" {print $2}' <<< "$figures")
grep_cmd=(grep -c '^<<<<<<<' "$conflict_file")
grep_count=$("${grep_cmd[@]}")
times=()
for ((i = 0; i < RUNS; i++)); do times+=("$(time_ms_to_file "${grep_cmd[@]}")"); done
grep_ms=$(printf '%s\n' "${times[@]}" | median)
scan_ms=$(echo "scale=3; $scan_s * 1000" | bc)
read_scan_ms=$(echo "scale=3; $read_scan_s * 1000" | bc)
mbps=$(echo "scale=0; $size_mb / $scan_s" | bc)
r=$(ratio "$scan_ms" "$grep_ms")
read_r=$(ratio "$read_scan_ms" "$grep_ms")
echo "   ${size_mb} MB, ${chunks} chunks (grep counts ${grep_count} openings)"
echo "   scan ${scan_ms} ms (${mbps} MB/s)   grep -c ${grep_ms} ms   ratio ${r}"
echo "   read_file + scan ${read_scan_ms} ms   ratio ${read_r}"
record "scan 100 MB: chunks found" "$chunks" "10000" "$([ "$chunks" = 10000 ] && echo ok || echo MISSED)"
record "scan 100 MB: scan_conflict_markers" "${scan_ms} ms, ${mbps} MB/s" "-" info
record "scan 100 MB: grep -c" "${grep_ms} ms" "-" info
record "scan 100 MB: ratio to grep -c" "$r" "<= 2" "$(verdict "$r" 2)"
record "scan 100 MB: read_file + scan, ratio to grep" "$read_r" "-" info

echo "-- (d) peak memory of status with 100,000 untracked files"
porcelain_bytes=$(git -C "$untracked_repo" status --porcelain=v1 | wc -c)
porcelain_mb=$(echo "scale=1; $porcelain_bytes / 1048576" | bc)
self_kb=$("$driver" status-rss "$untracked_repo" 2>&1 >/dev/null | awk '$1 == "max_rss_kb" {print $2}')
binary_kb=$("$driver" child-rss "$VELTRIN_BIN" --repo "$untracked_repo" status 2>&1 >/dev/null | awk '$1 == "max_rss_kb" {print $2}')
git_kb=$("$driver" child-rss git -C "$untracked_repo" status --porcelain=v1 2>&1 >/dev/null | awk '$1 == "max_rss_kb" {print $2}')
to_mb() { echo "scale=1; $1 / 1024" | bc; }
echo "   porcelain output ${porcelain_mb} MB   engine+report alone $(to_mb "$self_kb") MB   veltrin-git status (largest of it and git) $(to_mb "$binary_kb") MB   git status alone $(to_mb "$git_kb") MB"
record "status 100k untracked: git porcelain output" "${porcelain_mb} MB" "-" info
record "status 100k untracked: engine+report max RSS" "$(to_mb "$self_kb") MB" "-" info
record "status 100k untracked: veltrin-git max RSS" "$(to_mb "$binary_kb") MB" "-" info
record "status 100k untracked: git status max RSS" "$(to_mb "$git_kb") MB" "-" info

# Start-up of the report commands on a small repository.
bench/startup.sh
