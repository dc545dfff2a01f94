#!/usr/bin/env bash
# Runs a Windows program under wine with the project's own wine prefix and
# the tests' git.exe relay first on the Windows PATH.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${VELTRIN_WINDOWS_BUILD:-$root/build-windows}"
export WINEPREFIX="${WINEPREFIX:-$out/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs when the prefix is first made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPATH='Z:'"${out//\//\\}"'\relay'
exec wine "$@"
