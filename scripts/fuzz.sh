#!/bin/bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time (default 20 s) on a copy of its corpus in fuzz/corpus/<target>.
# New inputs stay in the copy; a crash leaves its input in build-fuzz/crashes/.
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(placeholder childpid session cachelist catalogue)
cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}
CC=$cc CXX=$cxx cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz
mkdir -p build-fuzz/crashes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  echo "== fuzz_$t for ${seconds}s"
  # A whole shipped catalogue is larger than a text rule needs.
  maxlen=4096
  [ "$t" != catalogue ] || maxlen=16384
  if ! build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=1024 \
       -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$t-" \
       "$work/$t" "fuzz/corpus/$t" 2>"$work/$t.log"; then
    tail -n 40 "$work/$t.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$t.log" || true
  fi
done
exit $status
