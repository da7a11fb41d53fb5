#!/bin/bash
# Builds a static Qt 6.4.2 (qtbase) for x86_64-w64-mingw32 from Debian's own
# qt6-base source, once per machine. Prints the prefix on stdout.
#
# The prefix lives outside the checkout, keyed by a hash of this script's
# options, so CI builds it once and later runs reuse it.
#   LV_QT_CACHE   where prefixes are kept (default /var/cache/lorvane)
#   LV_QT_JOBS    parallel compile jobs (default: cores, at most 8)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
cache=${LV_QT_CACHE:-/var/cache/lorvane}
jobs=${LV_QT_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

qt_version=6.4.2
options=(
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_system_zlib=OFF
  # Debian's source lacks the wintab headers.
  -DFEATURE_tabletevent=OFF
  # OpenGL off alone breaks the windows plugin: the dynamic loader must go too.
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_dynamicgl=OFF
  # DirectWrite without Direct2D leaves every program unlinkable.
  -DFEATURE_directwrite=OFF
  -DFEATURE_directwrite3=OFF
  -DFEATURE_direct2d=OFF
)
key=$( { echo "$qt_version"; printf '%s\n' "${options[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-12)
prefix=$cache/qt-$qt_version-mingw64-static-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

need=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
      binutils-mingw-w64-x86-64 dpkg-dev cmake ninja-build qt6-base-dev qt6-base-dev-tools
      perl xz-utils)
. "$here/scripts/lib/packages.sh"
lv_need_packages "${need[@]}"

mkdir -p "$cache"
work=$(mktemp -d "$cache/qt-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private deb-src list made from the machine's own sources.
. "$here/scripts/lib/deb-src.sh"
lv_private_deb_src "$work/apt"

# The same upstream release as Debian's host tools, so moc and rcc fit.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
(cd "$work" && { apt-get "${apt_opts[@]}" source -q "qt6-base=$host_version" \
                 || apt-get "${apt_opts[@]}" source -q qt6-base; } >&2)
src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[ -n "$src" ] || { echo "build-qt-windows: no qt6-base source unpacked" >&2; exit 1; }
case "$(basename "$src")" in
  qt6-base-"$qt_version"*) ;;
  *) echo "build-qt-windows: got $(basename "$src"), want $qt_version" >&2; exit 1 ;;
esac

cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >&2
cmake --build "$work/build" --parallel "$jobs" >&2
DESTDIR=$work/dest cmake --install "$work/build" >&2

# Put it in place in one step, so a half-built prefix is never taken.
touch "$work/dest$prefix/.complete"
rm -rf "$prefix"
mv "$work/dest$prefix" "$prefix"
echo "$prefix"
