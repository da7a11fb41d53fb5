#!/bin/bash
# Configures and builds build/lorvane, build/lorvane-console and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings are errors where LV_WERROR=ON says so (scripts/test.sh, CI).
cmake -S . -B build -G Ninja -DLV_WERROR="${LV_WERROR:-OFF}"
cmake --build build
