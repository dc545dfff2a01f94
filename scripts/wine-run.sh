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
# Wine reads Unix file names in the locale's character set: under LC_ALL=C
# (which the tests set for git) a name like résumé.txt would not be UTF-8.
export LC_ALL=C.UTF-8
export WINEPATH='Z:'"${out//\//\\}"'\relay'
exec wine "$@"
