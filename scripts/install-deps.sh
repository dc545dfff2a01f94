#!/usr/bin/env bash
# Installs what one kind of work needs, and only what is missing:
#   install-deps.sh build   compiler, CMake, Ninja, git and the libraries (the default)
#   install-deps.sh test    GoogleTest, Chromium, zsh and fish, Node and the e2e packages
#   install-deps.sh bench   wrk, nginx, hyperfine and Node
#   install-deps.sh fuzz    clang and its fuzzing runtime
#   install-deps.sh portable  clang 16 with libc++, GoogleTest's sources
#   install-deps.sh arm64   the aarch64 cross compiler, qemu-user, GoogleTest's sources
# Several kinds may be named at once. Safe to run again; never asks a question.
# `build` needs no Node and no npm registry: the executable builds without them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
want_node=0
want_npm_packages=0
for kind in "${@:-build}"; do
  case $kind in
    build) packages+=(build-essential cmake ninja-build git pkg-config
                      libcli11-dev nlohmann-json3-dev libasio-dev libexpected-dev) ;;
    test)  packages+=(libgtest-dev chromium xdg-utils zsh fish)
           want_node=1 want_npm_packages=1 ;;
    bench) packages+=(wrk nginx-light hyperfine)
           want_node=1 ;;
    fuzz)  packages+=(clang libclang-rt-14-dev) ;;
    portable) packages+=(clang-16 libc++-16-dev libc++abi-16-dev googletest) ;;
    arm64) packages+=(g++-aarch64-linux-gnu qemu-user-static googletest) ;;
    # The cross toolchain and wine for the Windows build and its tests.
    windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64) ;;
    *) echo "install-deps.sh: unknown kind '$kind' (build, test, bench, fuzz, portable, arm64 or windows)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((want_node)); then
  # Node and npm may come from another package than Debian's (which bundles
  # npm with node); ask for Debian's only when the commands are missing.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages for the end-to-end tests, pinned by the committed lock file.
if ((want_npm_packages)) && [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
