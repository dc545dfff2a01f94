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

# Sets $build and $bin and a git environment that reads none of the
# developer's configuration, with fixed identities for the commits we make.
bench_environment() {
  build=${BENCH_BUILD:-$PWD/build}
  bin=${VELTRIN_BIN:-$build/veltrin-git}
  local home="$build/bench-home"
  mkdir -p "$home"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  export GIT_AUTHOR_NAME="Bench Author" GIT_AUTHOR_EMAIL="bench@example.com"
  export GIT_COMMITTER_NAME="Bench Committer" GIT_COMMITTER_EMAIL="bench@example.com"
  export TZ=UTC LC_ALL=C
  unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY
}

# Compiles bench/NAME.cpp into $build/NAME when it is missing or older than
# its source, and prints the binary's path.
bench_driver() {
  local driver="$build/$1"
  if [ ! -x "$driver" ] || [ "bench/$1.cpp" -nt "$driver" ]; then
    g++ -O2 -std=c++20 -Wall -pthread -o "$driver" "bench/$1.cpp" >&2
  fi
  echo "$driver"
}
