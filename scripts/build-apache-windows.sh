#!/bin/bash
# Builds Apache httpd 2.4 for 64-bit Windows (WinNT MPM, with APR, APR-util,
# expat and PCRE2) from Debian's own sources with MinGW-w64, once per
# machine. Prints the server's directory on stdout: bin/ (httpd.exe and its
# DLLs), modules/, conf/, licenses/, and include/ + lib/ for building modules.
#
# The directory lives outside the checkout beside the static Qt, keyed by a
# hash of the source versions, this script, the toolchain file and the
# patches in patches/apache-windows/ (the changes MinGW needs; each patch
# says why), so CI builds it once and later runs reuse it.
#   LV_QT_CACHE       where builds are kept (default /var/cache/lorvane)
#   LV_APACHE_JOBS    parallel compile jobs (default: cores, at most 8)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
patches=$here/patches/apache-windows
cache=${LV_QT_CACHE:-/var/cache/lorvane}
jobs=${LV_APACHE_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

# Debian 12's versions, as source package, version and the directory name
# of the patches. The patches fit the upstream release; if the mirror has
# another Debian revision of it, that one is taken instead.
sources=(
  "pcre2 10.42-1 -"
  "expat 2.5.0-1+deb12u2 expat"
  "apr 1.7.2-3+deb12u1 apr"
  "apr-util 1.6.3-1+deb12u1 apr-util"
  "apache2 2.4.68-1~deb12u1 httpd"
)
key=$( { printf '%s\n' "${sources[@]}"; cat "$0" "$here/scripts/lib/deb-src.sh" "$toolchain";
         (cd "$patches" && find . -type f -name '*.patch' | LC_ALL=C sort | xargs cat); } \
       | sha256sum | cut -c1-12)
prefix=$cache/apache-2.4-mingw64-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

. "$here/scripts/lib/packages.sh"
lv_need_packages gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
      dpkg-dev cmake ninja-build perl patch wine wine64 xz-utils bzip2

mkdir -p "$cache"
work=$(mktemp -d "$cache/apache-build.XXXXXX")
cleanup() {
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private deb-src list made from the machine's own sources.
. "$here/scripts/lib/deb-src.sh"
lv_private_deb_src "$work/apt"

# Fetches and unpacks one source package (Debian's patches applied) into
# $work/src/NAME and applies ours; prints the version taken.
fetch() {
  local name=$1 version=$2 ours=$3 upstream v got=""
  upstream=${version%-*}
  mkdir -p "$work/get/$name"
  # The pinned version first, then the mirror's others of the same release.
  for v in "$version" $(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null \
                        | sed -n 's/^Version: //p' | sort -r -V | uniq); do
    case "$v" in "$upstream"-*) ;; *) continue ;; esac
    rm -rf "$work/get/$name" && mkdir -p "$work/get/$name"
    if (cd "$work/get/$name" && apt-get "${apt_opts[@]}" source -q "$name=$v" >&2); then
      got=$v
      break
    fi
    echo "build-apache-windows: $name $v could not be fetched, trying another" >&2
  done
  [ -n "$got" ] || { echo "build-apache-windows: no source of $name $upstream on this machine's mirror" >&2; return 1; }
  local dir
  dir=$(find "$work/get/$name" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$dir" "$work/src/$name"
  if [ "$ours" != - ]; then
    local p
    for p in "$patches/$ours"/*.patch; do
      patch -d "$work/src/$name" -p1 --batch --forward -s < "$p" >&2 \
        || { echo "build-apache-windows: $(basename "$p") does not fit $name $got" >&2; return 1; }
    done
  fi
  echo "$name $got"
}

mkdir -p "$work/src"
for s in "${sources[@]}"; do
  # shellcheck disable=SC2086
  fetch $s >> "$work/versions"
done
cat "$work/versions" >&2

# gen_test_char runs under Wine during the build, in a prefix of its own.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stage=$work/dest$prefix
# Debian builds httpd with the changelog's date in place of the build time.
built=$(date -u --date="$(dpkg-parsechangelog -l "$work/src/apache2/debian/changelog" -S Date)" +%FT%T)
common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage"
  # Windows 7's API; the headers' default lacks what APR and httpd use.
  -DCMAKE_C_FLAGS="-D_WIN32_WINNT=0x0601"
  # No libgcc_s or winpthread DLL beside the server.
  "-DCMAKE_SHARED_LINKER_FLAGS=-static -static-libgcc"
  "-DCMAKE_MODULE_LINKER_FLAGS=-static -static-libgcc"
)
build() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/build/$name" "${common[@]}" "$@" >&2
  cmake --build "$work/build/$name" --parallel "$jobs" >&2
  cmake --install "$work/build/$name" >&2
}
build pcre2 "$work/src/pcre2" -DBUILD_SHARED_LIBS=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
build expat "$work/src/expat/expat" -DEXPAT_SHARED_LIBS=ON -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
build apr "$work/src/apr" -DAPR_INSTALL_PRIVATE_H=ON -DINSTALL_PDB=OFF
build apr-util "$work/src/apr-util" -DAPR_INCLUDE_DIR="$stage/include" \
  -DAPR_LIBRARIES="$stage/lib/libapr-1.dll.a" \
  -DEXPAT_INCLUDE_DIR="$stage/include" -DEXPAT_LIBRARY="$stage/lib/libexpat.dll.a" \
  -DAPU_HAVE_ODBC=OFF -DAPR_HAS_LDAP=OFF -DINSTALL_PDB=OFF
build httpd "$work/src/apache2" -DAPR_INCLUDE_DIR="$stage/include" \
  -DAPR_LIBRARIES="$stage/lib/libapr-1.dll.a;$stage/lib/libaprutil-1.dll.a" \
  -DPCRE_INCLUDE_DIR="$stage/include" -DPCRE_LIBRARIES="$stage/lib/libpcre2-8.dll.a" \
  -DPCRE_CFLAGS=-DHAVE_PCRE2 -DINSTALL_PDB=OFF -DINSTALL_MANUAL=OFF \
  -DCMAKE_C_FLAGS="-D_WIN32_WINNT=0x0601 -DBUILD_DATETIME=\\\"$built\\\""

# The server finds its DLLs beside httpd.exe; the rest is for building.
[ -f "$stage/bin/httpd.exe" ] || { echo "build-apache-windows: no httpd.exe built" >&2; exit 1; }
rm -rf "$stage/bin/pcre2-config" "$stage/bin/libpcre2-posix.dll" "$stage/man" "$stage/share" \
       "$stage/cmake" "$stage/lib/cmake" "$stage/lib/pkgconfig"
for dll in libhttpd.dll libapr-1.dll libaprutil-1.dll libexpat-1.dll libpcre2-8.dll; do
  [ -f "$stage/bin/$dll" ] || { echo "build-apache-windows: $dll missing" >&2; exit 1; }
done
# The licences go wherever the server goes.
mkdir -p "$stage/licenses"
for f in apache2/LICENSE apache2/NOTICE apr/LICENSE apr/NOTICE apr-util/LICENSE apr-util/NOTICE \
         expat/expat/COPYING pcre2/LICENCE; do
  cp "$work/src/$f" "$stage/licenses/${f%%/*}-$(basename "$f").txt"
done
# A module's build includes ap_config.h, which wants this with MinGW.
: > "$stage/include/ap_config_auto.h"
cp "$work/versions" "$stage/SOURCES"

# Put it in place in one step, so a half-built server is never taken.
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "$prefix"
