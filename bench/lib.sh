# Shared by the benchmark scripts: `record` adds one row to the summary table
# that bench/run-all.sh prints at the end.
#   record NAME FIGURE GOAL VERDICT     (VERDICT: ok, MISSED or info)
BENCH_SUMMARY=${BENCH_SUMMARY:-/tmp/veltrin-bench-summary.tsv}
record() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >> "$BENCH_SUMMARY"
  printf '  %-52s %-24s goal %-14s %s\n' "$1" "$2" "$3" "$4"
}
# median of numbers on stdin
median() { sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
