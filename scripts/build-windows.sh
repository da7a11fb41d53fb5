#!/bin/bash
# Builds the Windows programs and their tests into build-windows/ with
# MinGW-w64 and a static Qt for Windows (built once per machine by
# scripts/build-qt-windows.sh, then reused from its cache).
#   LV_WIN_BUILD   build directory (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

need=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      mingw-w64-x86-64-dev cmake ninja-build python3 qt6-base-dev qt6-base-dev-tools
      qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools dpkg-dev wine wine64 xvfb zip)
. scripts/lib/packages.sh
lv_need_packages "${need[@]}"

qt=$(scripts/build-qt-windows.sh)
# The real server for the suite that runs the launcher against it.
apache=$(scripts/build-apache-windows.sh)
# ... and the real PHP for Windows in it.
php=$(LV_APACHE_DIR=$apache scripts/build-php-windows.sh)
build=${LV_WIN_BUILD:-build-windows}
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt" \
  -DLV_APACHE_WINDOWS="$apache" \
  -DLV_PHP_WINDOWS="$php" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DLV_WERROR="${LV_WERROR:-OFF}"
cmake --build "$build"
