#!/usr/bin/env bash
# VELTRIN_BIN for the end-to-end suites on Windows: veltrin-git.exe under
# wine, with the tests' git.exe relay first on the Windows PATH.
here="$(cd "$(dirname "$0")/../.." && pwd)"
exec "$here/scripts/wine-run.sh" "${VELTRIN_WINDOWS_BUILD:-$here/build-windows}/veltrin-git.exe" "$@"
