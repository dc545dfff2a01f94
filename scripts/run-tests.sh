#!/usr/bin/env bash
# Runs every suite against the binary in build dir $1 and ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# A wrapper can stand in for the binary: a cross-built one runs through the
# wrapper its build made (arm64 under qemu, the Windows .exe under wine).
export VELTRIN_BIN="${VELTRIN_BIN_OVERRIDE:-${VELTRIN_TEST_BIN:-$PWD/$build/veltrin-git}}"
failed=0
suites=()

echo "== unit tests ($build)"
if ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"; then suites+=("unit: ok"); else suites+=("unit: FAILED"); failed=1; fi

if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  echo "== end-to-end tests ($build)"
  if node --test --test-concurrency=2 tests/e2e/; then suites+=("e2e: ok"); else suites+=("e2e: FAILED"); failed=1; fi
fi

# The installed files and the .deb; a sanitizer build skips it (it packages
# the release build's files, and runs no code of ours but --help).
if [ -z "${VELTRIN_SKIP_PACKAGE:-}" ]; then
  echo "== packaging ($build)"
  if tests/packaging/package_test.sh "$build"; then suites+=("packaging: ok"); else suites+=("packaging: FAILED"); failed=1; fi
fi

echo
echo "== summary ($build)"
printf '  %s\n' "${suites[@]}"
exit $failed
