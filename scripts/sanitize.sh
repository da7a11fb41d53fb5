#!/bin/bash
# Builds the whole suite with sanitizers in a directory of its own and runs it.
#   scripts/sanitize.sh asan   Debug + AddressSanitizer + UBSan in build-asan/
#   scripts/sanitize.sh tsan   Debug + ThreadSanitizer in build-tsan/
# Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-asan}
shift || true
case "$kind" in
  asan) dir=build-asan; sanitize=address,undefined ;;
  tsan) dir=build-tsan; sanitize=thread ;;
  *) echo "usage: $0 [asan|tsan] [ctest arguments]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLV_SANITIZE="$sanitize" -DLV_WERROR=ON
cmake --build "$dir"
cd "$dir"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
ctest --output-on-failure -j "$jobs" "$@"
