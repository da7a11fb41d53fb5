#!/bin/bash
# Configures and builds build/lorvane, build/lorvane-console and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja
cmake --build build
