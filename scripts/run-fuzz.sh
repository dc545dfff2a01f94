#!/usr/bin/env bash
# Runs every libFuzzer target built in BUILD_DIR/fuzz for SECONDS seconds each,
# one after the other (the machine has few cores), starting from the seed
# corpus committed under tests/fuzz/corpus/<target>/. New inputs go to
# BUILD_DIR/fuzz-corpus/<target>/ and failing inputs to
# BUILD_DIR/fuzz-artifacts/; the committed seeds are never written.
#   scripts/run-fuzz.sh BUILD_DIR [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/run-fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}

shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $build/fuzz (configure with -DVELTRIN_FUZZ=ON)" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
summary=()

for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  work="$build/fuzz-corpus/$name"
  seeds="tests/fuzz/corpus/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048
        -artifact_prefix="$artifacts/$name-")
  [ -f "tests/fuzz/$name.dict" ] && args+=(-dict="tests/fuzz/$name.dict")
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "== $name (${seconds}s)"
  # The targets make scratch folders; libFuzzer may end without running exit
  # handlers, so they live in a folder of ours that is removed afterwards.
  scratch=$(mktemp -d "$(cd "$build" && pwd)/fuzz-tmp.XXXXXX")
  TMPDIR="$scratch" "$exe" "${args[@]}" "${corpora[@]}" >"$log" 2>&1
  status=$?
  rm -rf "$scratch"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if ((status != 0)); then
    failed+=("$name")
    summary+=("$(printf '%-16s FAILED after %s executions (log: %s)' "$name" "${runs:-?}" "$log")")
    grep -E 'property failed|ERROR:|SUMMARY:|Test unit written' "$log" | head -8 | sed 's/^/    /'
  else
    summary+=("$(printf '%-16s %12s executions in %ss, corpus %s inputs' "$name" "${runs:-?}" "$seconds" "$corpus")")
  fi
  echo "  ${summary[-1]}"
done

echo
echo "== fuzz summary ($build)"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "  failing targets: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
