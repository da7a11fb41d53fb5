#!/bin/bash
# Builds PHP 8.2 for 64-bit Windows (thread-safe, for the Apache httpd of
# scripts/build-apache-windows.sh) from Debian's pristine sources with
# MinGW-w64, once per machine. Prints the build's directory on stdout:
#   php5apache2_2.dll  the Apache 2.4 module (registers php5_module)
#   php8ts.dll         the engine and the extensions the module and the programs share
#   php.exe, php-cgi.exe
#   licenses/, SOURCES (the versions taken), EXTENSIONS (built in and left out),
#   MODULES (the names of those built in, one a line)
#   tests/             run-tests.php and PHP's own tests of the built extensions
#
# The build description is ours (scripts/php-windows/CMakeLists.txt): PHP's
# own one for Windows needs MSVC. The changes MinGW needs are the patches in
# patches/php-windows/, each saying why. Debian's patches to PHP are not
# applied: they are for Debian's Unix build (system tzdata, struct tm's
# tm_zone) and break the Windows one. SQLite comes as its amalgamation, made
# from Debian's SQLite source; the fibers' switch is Boost.Context's GAS code
# for the Windows x64 ABI from Debian's Boost source (PHP ships only MASM).
#
# The directory lives beside the Apache build, keyed by a hash of the
# versions, this script, the build description, the toolchain file, the
# patches and the Apache build it links with.
#   LV_QT_CACHE      where builds are kept (default /var/cache/lorvane)
#   LV_PHP_JOBS      parallel compile jobs (default: cores, at most 6)
#   LV_APACHE_DIR    an Apache build to link with (default: build it)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
description=$here/scripts/php-windows/CMakeLists.txt
patches=$here/patches/php-windows
cache=${LV_QT_CACHE:-/var/cache/lorvane}
jobs=${LV_PHP_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6

# Debian 12's versions as source package and version. If the mirror has
# another Debian revision of the same upstream release, that one is taken.
php_src="php8.2 8.2.37-1~deb12u1"
sqlite_src="sqlite3 3.40.1-2+deb12u2"
boost_src="boost1.81 1.81.0-5+deb12u1"

apache=${LV_APACHE_DIR:-$("$here/scripts/build-apache-windows.sh")}
[ -f "$apache/include/httpd.h" ] && [ -f "$apache/lib/libhttpd.dll.a" ] \
  || { echo "build-php-windows: no Apache build with headers and libraries in $apache" >&2; exit 1; }

key=$( { printf '%s\n' "$php_src" "$sqlite_src" "$boost_src" "$(basename "$apache")";
         cat "$0" "$here/scripts/lib/deb-src.sh" "$toolchain" "$description";
         (cd "$patches" && find . -type f -name '*.patch' | LC_ALL=C sort | xargs cat); } \
       | sha256sum | cut -c1-12)
prefix=$cache/php-8.2-mingw64-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

. "$here/scripts/lib/packages.sh"
lv_need_packages gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
      dpkg-dev cmake ninja-build patch xz-utils gcc make tcl

mkdir -p "$cache"
work=$(mktemp -d "$cache/php-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/scripts/lib/deb-src.sh"
lv_private_deb_src "$work/apt"

# Fetches one source package's upstream tarball into $work/get/NAME and
# prints its path; the version taken goes to $work/versions.
fetch_orig() {
  local name=$1 version=$2 upstream v got="" orig
  upstream=${version%-*}
  for v in "$version" $(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null \
                        | sed -n 's/^Version: //p' | sort -r -V | uniq); do
    case "$v" in "$upstream"-*) ;; *) continue ;; esac
    rm -rf "$work/get/$name" && mkdir -p "$work/get/$name"
    if (cd "$work/get/$name" && apt-get "${apt_opts[@]}" source --download-only -q "$name=$v" >&2); then
      got=$v
      break
    fi
    echo "build-php-windows: $name $v could not be fetched, trying another" >&2
  done
  [ -n "$got" ] || { echo "build-php-windows: no source of $name $upstream on this machine's mirror" >&2; return 1; }
  orig=$(find "$work/get/$name" -maxdepth 1 -name "${name}_${upstream}.orig.tar.*" ! -name '*.asc' | head -n1)
  [ -n "$orig" ] || { echo "build-php-windows: $name $got has no upstream tarball" >&2; return 1; }
  echo "$name $got" >> "$work/versions"
  echo "$orig"
}

mkdir -p "$work/src"
# shellcheck disable=SC2086
php_tar=$(fetch_orig $php_src)
# shellcheck disable=SC2086
sqlite_tar=$(fetch_orig $sqlite_src)
# shellcheck disable=SC2086
boost_tar=$(fetch_orig $boost_src)
cat "$work/versions" >&2

tar -xf "$php_tar" -C "$work/src"
php=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'php-*' | head -n1)
for p in "$patches"/*.patch; do
  patch -d "$php" -p1 --batch --forward -s < "$p" >&2 \
    || { echo "build-php-windows: $(basename "$p") does not fit $(basename "$php")" >&2; exit 1; }
done

# SQLite's amalgamation, as its own build makes it (with the host's tclsh).
tar -xf "$sqlite_tar" -C "$work/src"
sqlite=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite*' | head -n1)
mkdir -p "$work/sqlite"
(cd "$work/sqlite" && "$sqlite/configure" --disable-tcl >&2 && make sqlite3.c >&2)

# Boost.Context's jump/make for x86_64_ms_pe in GAS syntax (named .asm there).
mkdir -p "$work/fiber"
tar -xf "$boost_tar" -C "$work/fiber" --strip-components=5 --wildcards \
  '*/libs/context/src/asm/jump_x86_64_ms_pe_gas.asm' '*/libs/context/src/asm/make_x86_64_ms_pe_gas.asm'
for f in jump make; do
  mv "$work/fiber/${f}_x86_64_ms_pe_gas.asm" "$work/fiber/${f}_x86_64_ms_pe_gas.S"
done
tar -xf "$boost_tar" -C "$work/fiber" --strip-components=1 --wildcards \
  --no-wildcards-match-slash '*/LICENSE_1_0.txt'

stage=$work/dest$prefix
cmake -S "$here/scripts/php-windows" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$stage" -DPHP_SRC="$php" -DSQLITE_SRC="$work/sqlite" \
  -DFIBER_ASM="$work/fiber" -DAPACHE_DIR="$apache" >&2
cmake --build "$work/build" --parallel "$jobs" >&2
cmake --install "$work/build" >&2
for f in php5apache2_2.dll php8ts.dll php.exe php-cgi.exe MODULES; do
  [ -f "$stage/$f" ] || { echo "build-php-windows: $f not built" >&2; exit 1; }
done
rm -rf "$stage/lib"

mkdir -p "$stage/licenses"
cp "$php/LICENSE" "$stage/licenses/php-LICENSE.txt"
cp "$sqlite/LICENSE.md" "$stage/licenses/sqlite-LICENSE.md.txt"
cp "$work/fiber/LICENSE_1_0.txt" "$stage/licenses/boost-LICENSE_1_0.txt"
cp "$php/ext/fileinfo/libmagic/LICENSE" "$stage/licenses/libmagic-LICENSE.txt"
cp "$work/versions" "$stage/SOURCES"
cp "$here/scripts/php-windows/EXTENSIONS" "$stage/EXTENSIONS"

# PHP's own tests of what is built, for scripts/test-php-windows.sh.
mkdir -p "$stage/tests"
cp "$php/run-tests.php" "$stage/tests/"
for d in Zend/tests ext/date/tests ext/pcre/tests ext/spl/tests ext/pdo/tests \
         ext/pdo_sqlite/tests ext/sqlite3/tests ext/mbstring/tests ext/session/tests \
         ext/json/tests ext/standard/tests/strings; do
  mkdir -p "$stage/tests/$(dirname "$d")"
  cp -r "$php/$d" "$stage/tests/$d"
done

# Put it in place in one step, so a half-built PHP is never taken; a build
# of the same inputs that finished meanwhile is kept, as others may use it.
touch "$stage/.complete"
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mv -T "$stage" "$prefix" 2>/dev/null || [ -f "$prefix/.complete" ] \
    || { echo "build-php-windows: $prefix could not be put in place" >&2; exit 1; }
fi
echo "$prefix"
