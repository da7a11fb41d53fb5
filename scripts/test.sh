#!/bin/bash
# Set-up, build and the whole test suite, on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"

# The Windows build: static Qt for Windows (built once per machine, then
# taken from /var/cache/lorvane), the programs and their suites under Wine.
cd ..
scripts/build-windows.sh
scripts/test-windows.sh
