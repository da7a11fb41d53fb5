#!/bin/bash
# Set-up, build and the whole test suite, on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# Here, unlike a user's build, a warning fails the build.
export LV_WERROR=ON
scripts/setup.sh
scripts/build.sh
cd build
# With the suite on other systems (label roots): minimal Debian 11, 12 and 13
# roots, made once per machine into /var/cache/lorvane, then the real medium
# run in each.
ctest --output-on-failure -j "$(nproc)"
cd ..

# The whole suite again as a Debug build with AddressSanitizer and UBSan
# (build-asan/): memory faults, undefined behaviour and leaks of our own code.
scripts/sanitize.sh asan

# Short fuzz runs of the rules that read outside input (clang, build-fuzz/).
scripts/fuzz.sh 20

# The user's road, unattended: the demo medium, the real launcher and
# chromium under Xvfb, and the check that nothing of the run is left.
CI=1 scripts/demo.sh

# Soak: full cycles of the real launcher (start, a session and a setsid
# child from PHP, browser ended and restarted, close), each checked for
# leftovers. About 6 s a cycle.
scripts/soak.sh 20

# The Windows build: static Qt for Windows (built once per machine, then
# taken from /var/cache/lorvane), the programs and their suites under Wine.
scripts/build-windows.sh
scripts/test-windows.sh
