#!/bin/bash
# Set-up, build and the whole test suite, on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"

# Soak: full cycles of the real launcher (start, a session and a setsid
# child from PHP, browser ended and restarted, close), each checked for
# leftovers. About 6 s a cycle.
cd ..
scripts/soak.sh 20
