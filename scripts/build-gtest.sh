#!/usr/bin/env bash
# Builds GoogleTest from Debian's sources (/usr/src/googletest) into
# BUILD/gtest with the given CMake arguments (a toolchain, a standard
# library), once: a cross or libc++ build cannot link the system's copy.
#   build-gtest.sh BUILD [CMAKE ARGS...]      prints the install prefix
set -euo pipefail
build=$1; shift
prefix="$PWD/$build/gtest/install"
if [ ! -f "$prefix/.complete" ]; then
  cmake -S /usr/src/googletest -B "$build/gtest/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF "$@" >&2
  cmake --build "$build/gtest/build" >&2
  cmake --install "$build/gtest/build" >&2
  touch "$prefix/.complete"
fi
echo "$prefix"
