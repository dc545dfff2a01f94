#!/usr/bin/env bash
# Start-up cost of the report commands on a small repository: each command
# against the git run it makes, measured side by side with hyperfine -N (no
# shell in between), many runs, min and median. Reported as extra
# milliseconds over git and as ratios; goal: at most 1 ms over git.
# Env: VELTRIN_BIN, BENCH_BUILD, BENCH_SUMMARY, STARTUP_RUNS.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_BUILD=${BENCH_BUILD:-build}
BENCH_BUILD=$(cd "$BENCH_BUILD" && pwd)
VELTRIN_BIN=${VELTRIN_BIN:-$BENCH_BUILD/veltrin-git}
RUNS=${STARTUP_RUNS:-300}
source bench/lib.sh
export HOME="$BENCH_BUILD/bench-home" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 TZ=UTC LC_ALL=C NO_COLOR=1
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
unset CLICOLOR_FORCE GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
mkdir -p "$HOME"

# 30 files, 40 commits, three files modified and two untracked.
small="$BENCH_BUILD/bench-small-repo"
if [ ! -f "$small/.complete" ]; then
  rm -rf "$small"
  git init -q -b main "$small"
  for c in $(seq 1 40); do
    for f in $(seq 1 30); do [ $((f % 7)) = $((c % 7)) ] && echo "line $c" >> "$small/file$f.txt"; done
    echo "$c" > "$small/counter.txt"
    git -C "$small" add -A && git -C "$small" commit -qm "commit $c"
  done
  echo changed >> "$small/file1.txt"; echo changed >> "$small/file2.txt"; echo changed >> "$small/file3.txt"
  echo new > "$small/new1.txt"; echo new > "$small/new2.txt"
  touch "$small/.complete"
fi

pretty="--pretty=format:%H%x00%h%x00%an%x00%ae%x00%at%x00%P%x00%s"
csv="$BENCH_BUILD/bench-startup.csv"
# compare NAME VELTRIN-COMMAND GIT-COMMAND: one hyperfine run of both.
compare_startup() {
  local name=$1 ours=$2 theirs=$3
  hyperfine -N --warmup 20 --runs "$RUNS" --export-csv "$csv" "$ours" "$theirs" > /dev/null 2>&1
  # columns: command,mean,stddev,median,user,system,min,max (seconds)
  read -r our_med our_min < <(awk -F, 'NR == 2 {printf "%.3f %.3f\n", $4 * 1000, $7 * 1000}' "$csv")
  read -r git_med git_min < <(awk -F, 'NR == 3 {printf "%.3f %.3f\n", $4 * 1000, $7 * 1000}' "$csv")
  local extra_med extra_min ratio_med
  extra_med=$(echo "scale=3; $our_med - $git_med" | bc)
  extra_min=$(echo "scale=3; $our_min - $git_min" | bc)
  ratio_med=$(echo "scale=3; $our_med / $git_med" | bc)
  echo "   $name: veltrin-git min ${our_min} median ${our_med} ms   git min ${git_min} median ${git_med} ms"
  record "start-up $name: extra over git (median)" "${extra_med} ms" "<= 1 ms" \
    "$([ "$(echo "$extra_med <= 1" | bc)" = 1 ] && echo ok || echo MISSED)"
  record "start-up $name: extra over git (min)" "${extra_min} ms" "-" info
  record "start-up $name: ratio to git (median)" "$ratio_med" "-" info
}

echo "-- (e) start-up on a small repository; $RUNS runs each, hyperfine -N"
compare_startup "status" "$VELTRIN_BIN --repo $small status" \
  "git -C $small --no-optional-locks status --porcelain=v1 -z"
compare_startup "log --limit 1" "$VELTRIN_BIN --repo $small log --limit 1" "git -C $small log -z -n1 $pretty"
compare_startup "log --limit 20" "$VELTRIN_BIN --repo $small log --limit 20" "git -C $small log -z -n20 $pretty"

# The floor under every extra above: a report is one more process than git
# alone, so it can be no closer to git than the cost of starting a process
# that does nothing. On a machine where each page fault traps into a
# hypervisor that cost alone can pass 1 ms.
hyperfine -N --warmup 20 --runs "$RUNS" --export-csv "$csv" "/bin/true" "$VELTRIN_BIN --version" > /dev/null 2>&1
read -r true_med < <(awk -F, 'NR == 2 {printf "%.3f\n", $4 * 1000}' "$csv")
read -r version_med < <(awk -F, 'NR == 3 {printf "%.3f\n", $4 * 1000}' "$csv")
echo "   an empty program (/bin/true) median ${true_med} ms   veltrin-git --version median ${version_med} ms"
record "start-up: an empty program, the floor of the extra" "${true_med} ms" "-" info
record "start-up: --version" "${version_med} ms" "-" info
