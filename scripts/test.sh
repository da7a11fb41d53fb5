#!/bin/bash
# Set-up, build and the whole test suite, on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"

# The user's road, unattended: the demo medium, the real launcher and
# chromium under Xvfb, and the check that nothing of the run is left.
cd ..
CI=1 scripts/demo.sh
