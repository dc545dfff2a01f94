#!/usr/bin/env bash
# Runs the unit tests (cross-built, under wine through CMake's emulator) and
# the end-to-end suites against veltrin-git.exe under wine.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
export VELTRIN_WINDOWS_BUILD="$PWD/$build"
export VELTRIN_TEST_BIN="$PWD/tests/windows/veltrin-git-wine.sh"
export VELTRIN_TARGET=windows
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix is made once, before any test could time out waiting for it;
# one wine server then stays up for the whole run, so each start is quick.
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
wineserver -p 600 >/dev/null 2>&1 || true
# The first program of a new wine server finishes setting the prefix up; two
# tests starting together then could wait on each other until their time
# limit. One program alone first.
scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true

# The .deb is Linux's; nothing to package here.
VELTRIN_SKIP_PACKAGE=1 exec scripts/run-tests.sh "$build"
