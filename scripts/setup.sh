#!/bin/bash
# Installs what building, running and testing lorvane need on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  # the font configuration, loaded while the window is built
  libfontconfig-dev
  # the web server and PHP of the test medium
  apache2-bin libapache2-mod-php8.2 curl
  # driving the real program as a user does, and looking at it
  xvfb xdotool x11-utils imagemagick fonts-dejavu-core
  # a window manager, for a window that minimizes itself and comes back
  openbox
  iproute2 util-linux procps
  # the Windows build (MinGW-w64, Qt's source for Windows) and its suites under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev dpkg-dev python3 wine wine64 zip
  # PHP for Windows: SQLite's amalgamation is made with tclsh
  tcl make patch xz-utils
  # the demo application's database and its screenshots
  php8.2-cli php8.2-sqlite3 php8.2-mbstring
  # the real browser of the demo and the road test
  chromium
  # the start script's other browser, for the road test
  firefox-esr
  # a session bus for the road test: Firefox finds a running instance there
  dbus-daemon
  # Qt's own texts in German (standard buttons, "About Qt")
  qt6-translations-l10n
  # checking the install tree's desktop entry and AppStream metainfo
  desktop-file-utils appstream
  # reading the window as a screen reader does (AT-SPI on a session bus)
  python3-pyatspi at-spi2-core dbus-daemon
  # building a real medium (scripts/make-medium.sh) and testing it on FAT and ISO
  media-types patchelf binutils
  xorriso dosfstools
  # fuzzing with libFuzzer (clang and its fuzzer runtime); the benchmark's baseline
  clang-14 libclang-rt-14-dev
  vmtouch libxcb-xtest0-dev
  php8.2-cli php8.2-sqlite3 php8.2-mbstring media-types patchelf binutils
  xorriso dosfstools mtools fuseiso
  # the suite's edition folder brings one more PHP extension along
  php8.2-intl
  # the suite on other systems: minimal Debian root file systems
  mmdebstrap
  # the medium's Wayland plugin; a Wayland compositor without X for its
  # suite; reading a window's text from a screenshot (no fonts, dialogs)
  qt6-wayland weston tesseract-ocr tesseract-ocr-deu
  # every core busy while the suite runs (scripts/stress-test.sh)
  stress-ng
  # the real-applications suite: unpacking Debian's packages of DokuWiki
  # and Adminer (apt-get download, dpkg -x), taking a lock on their cache
  dpkg util-linux
  # a medium that can be pulled in the middle of a run, and the benchmark's
  # slow medium (bench/cold-start.sh): FUSE file systems of our own
  libfuse3-dev
)

. "$(dirname "$0")/lib/packages.sh"
lv_need_packages "${packages[@]}"

# The demo's German package descriptions, fetched once into their cache here,
# where the network is at hand (the suites run in namespaces without it).
sh "$(dirname "$0")/../medium/demo-app/german-descriptions.sh" >/dev/null || true
# The same for the real-applications suite's packages of DokuWiki and Adminer.
bash "$(dirname "$0")/../tests/apps/debs.sh" >/dev/null || true
