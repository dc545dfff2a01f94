#!/bin/sh
# Operating-system headers are included only below src/platform/: the engine
# and the faces see plain C++ types. Prints each offending line and fails.
root=${1:-$(dirname "$0")/..}
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|windows\.h|sys/[^>]*|spawn\.h|poll\.h|fcntl\.h|dirent\.h|malloc\.h|signal\.h|csignal|immintrin\.h|emmintrin\.h|winsock2\.h|io\.h|termios\.h|pthread\.h)>'
found=$(grep -rnE "$pattern" "$root/src" --include='*.cpp' --include='*.hpp' --include='*.h' | grep -v "^$root/src/platform/")
if [ -n "$found" ]; then
  echo "Operating-system headers outside src/platform/:"
  echo "$found"
  exit 1
fi
echo "Layering: operating-system headers appear only in src/platform/"
