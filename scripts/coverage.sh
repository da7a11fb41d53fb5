#!/bin/bash
# Line coverage of the product code by the Linux suite, per folder: where
# the next test is most wanted. A Debug build with gcc's --coverage in
# build-coverage/, the suite run there, gcovr's count per file summed up by
# folder. Not part of CI; no figure to reach.
#
# Usage: scripts/coverage.sh [CTEST-ARGUMENTS...]   (e.g. -R tst_rules)
#   LV_COVERAGE_BUILD  build directory (default build-coverage)
#   CTEST_PARALLEL_LEVEL  ctest's -j (default nproc)
# Exits with ctest's status: a failing suite's lines count all the same.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

. scripts/lib/packages.sh
lv_need_packages gcovr

build=${LV_COVERAGE_BUILD:-build-coverage}
# Counters updated atomically: the launcher's threads run the same code at
# once, and a lost update shows as a negative count gcovr refuses.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic" \
    -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build"
# The counts of this run only.
find "$build" -name '*.gcda' -delete

status=0
(cd "$build" && ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@") || status=$?

summary=$build/coverage-summary.json
gcovr --root "$top" --object-directory "$build" \
    --filter "$top/src/" \
    --json-summary "$summary" >"$build/gcovr.log" 2>&1 \
    || { cat "$build/gcovr.log" >&2; exit 1; }
python3 - "$summary" <<'PY'
import collections
import json
import os
import sys

# Lines per folder: each file's lines go to the folder that holds it.
folders = collections.defaultdict(lambda: [0, 0])
for f in json.load(open(sys.argv[1]))["files"]:
    folder = os.path.dirname(f["filename"]) or "."
    folders[folder][0] += f["line_covered"]
    folders[folder][1] += f["line_total"]
print("%-20s %8s %8s %8s" % ("folder", "lines", "covered", "share"))
total = [0, 0]
for folder in sorted(folders):
    covered, lines = folders[folder]
    total[0] += covered
    total[1] += lines
    print("%-20s %8d %8d %7.1f%%" % (folder + "/", lines, covered, 100.0 * covered / max(lines, 1)))
print("%-20s %8d %8d %7.1f%%" % ("all", total[1], total[0], 100.0 * total[0] / max(total[1], 1)))
PY
echo "per file: gcovr --root . --object-directory $build --filter src/"
exit "$status"
