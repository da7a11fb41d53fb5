#!/bin/bash
# Runs PHP's own .phpt tests against the php.exe of scripts/build-php-windows.sh
# under Wine (run-tests.php itself runs on that php.exe too), in a private
# WINEPREFIX and a network namespace with only loopback.
#   test-php-windows.sh [--quick] [--jobs N] [DIR...]
#     DIR      test directories of PHP's source, e.g. ext/date/tests
#              (default: all those below)
#     --quick  the small, fast part CI runs
#   LV_PHP_DIR   a PHP built already (default: build it)
# The known differences of MinGW's msvcrt.dll and of Wine are listed with
# their reasons in scripts/php-windows/phpt-expected-failures; a failure not
# listed there fails the run, a listed one that passes is reported.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
expected=$here/scripts/php-windows/phpt-expected-failures
# (PDO's own tests run through pdo_sqlite's: run beside it as well, both
# would write the same files at once.)
all=(Zend/tests ext/date/tests ext/pcre/tests ext/spl/tests ext/pdo_sqlite/tests
     ext/sqlite3/tests ext/mbstring/tests ext/session/tests ext/json/tests)
quick=(Zend/tests/fibers ext/json/tests ext/pdo_sqlite/tests ext/sqlite3/tests)
jobs=4
dirs=()
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --quick) dirs+=("${quick[@]}"); shift ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "usage: test-php-windows.sh [--quick] [--jobs N] [DIR...]" >&2; exit 2 ;;
    *) dirs+=("$1"); shift ;;
  esac
done
[ ${#dirs[@]} -gt 0 ] || dirs=("${all[@]}")

if [ -z "${LV_IN_NETNS:-}" ]; then
  LV_IN_NETNS=1 exec "$here/tests/support/netns-run.sh" "$0" "${args[@]}"
fi

php=${LV_PHP_DIR:-$("$here/scripts/build-php-windows.sh")}
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tests write beside themselves: a copy of the chosen directories.
mkdir -p "$work/php"
cp "$php/php.exe" "$php/php8ts.dll" "$php/tests/run-tests.php" "$work/php/"
for d in "${dirs[@]}"; do
  top=$(echo "$d" | cut -d/ -f1-3)
  case "$top" in Zend/tests*) top=Zend/tests ;; esac
  [ -d "$php/tests/$top" ] || { echo "test-php-windows: no tests in $d (the build keeps ${all[*]})" >&2; exit 2; }
  [ -d "$work/php/$top" ] || { mkdir -p "$work/php/$(dirname "$top")"; cp -r "$php/tests/$top" "$work/php/$top"; }
done
# pdo_sqlite's tests read PDO's shared ones.
[ -d "$work/php/ext/pdo/tests" ] || { mkdir -p "$work/php/ext/pdo"; cp -r "$php/tests/ext/pdo/tests" "$work/php/ext/pdo/"; }

wineboot -i >/dev/null 2>&1 || true
windows=$(winepath -w "$work/php")
cd "$work/php"
started=$(date +%s)
# In parts of some 400 tests: under Wine a worker's process start now and
# then fails (CreateProcess error 1359), which ends run-tests.php; such a
# part runs once more. run-tests.php's own exit code says only whether
# something failed.
find "${dirs[@]}" -name '*.phpt' | LC_ALL=C sort -u | split -l 400 - part.
: > "$work/run.log"
: > failed.txt
passed=0
for part in part.*; do
  for try in 1 2; do
    wine php.exe -n run-tests.php -n -p "$windows\\php.exe" -j"$jobs" -q --no-color \
      -w "$windows\\$part.failed" -r "$windows\\$part" > "$work/$part.log" 2>&1 || true
    tr '\r' '\n' < "$work/$part.log" | grep -qaE '^Tests passed' && break
    echo "test-php-windows: run-tests.php stopped in $part ($(tr '\r' '\n' < "$work/$part.log" \
      | grep -a '^ERROR' | tail -n 1)), once more" >&2
  done
  # A part that stopped twice has no result: the whole run has none.
  if ! tr '\r' '\n' < "$work/$part.log" | grep -qaE '^Tests passed'; then
    echo "test-php-windows: run-tests.php stopped before the end of $part:" >&2
    tr '\r' '\n' < "$work/$part.log" | grep -av '^[[:space:]]*$' | tail -n 3 >&2
    exit 1
  fi
  cat "$work/$part.log" >> "$work/run.log"
  [ ! -f "$part.failed" ] || cat "$part.failed" >> failed.txt
  passed=$(( passed + $(tr '\r' '\n' < "$work/$part.log" | grep -aE '^Tests passed' | awk '{ print $4 }') ))
done
took=$(( $(date +%s) - started ))
[ -z "${LV_PHPT_LOG:-}" ] || cp "$work/run.log" "$LV_PHPT_LOG"

# The failed tests as paths of PHP's source (run-tests.php writes Windows
# paths); its list also holds the tests that fail as their XFAIL section
# expects and those that pass despite it (WARN), which are no failures.
tests_of() { sed 's|\\|/|g; s|^.*/php/||' | LC_ALL=C sort -u; }
as_expected=$(tr '\r' '\n' < "$work/run.log" | sed -n 's/^\(XFAIL\|WARN\) .*\[\([^]]*\.phpt\)\].*/\2/p' | tests_of)
# (A test PDO's drivers share shows under the driver's directory there.)
failed=$( { [ -f failed.txt ] && tr -d '\r' < failed.txt; } | tests_of \
          | awk -v xs="$as_expected" 'BEGIN { n = split(xs, x, "\n"); for (i = 1; i <= n; i++) { sub(/.*\//, "", x[i]); ok[x[i]] = 1 } }
                                      { b = $0; sub(/.*\//, "", b); if (!(b in ok)) print }')
known=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$expected" | awk '{ print $1 }' | LC_ALL=C sort -u)
unexpected=$(LC_ALL=C comm -23 <(printf '%s\n' "$failed" | sed '/^$/d') <(printf '%s\n' "$known"))
# Wine's cmd.exe sometimes fails to start the test's php.exe on a busy
# machine ("Can't recognize ... as an internal or external command"): a
# failure not known runs once more, alone; it counts if it fails again.
if [ -n "$unexpected" ]; then
  printf '%s\n' "$unexpected" > retry
  wine php.exe -n run-tests.php -n -p "$windows\\php.exe" -q --no-color \
    -w "$windows\\retry.failed" -r "$windows\\retry" > "$work/retry.log" 2>&1 || true
  if tr '\r' '\n' < "$work/retry.log" | grep -qaE '^Tests passed'; then
    again=$( { [ -f retry.failed ] && tr -d '\r' < retry.failed; } | tests_of)
    for t in $unexpected; do
      grep -qxF "$t" <<<"$again" || echo "passed when run again alone: $t" >&2
    done
    failed=$(LC_ALL=C comm -23 <(printf '%s\n' "$failed" | sed '/^$/d') <(printf '%s\n' "$unexpected");
             printf '%s\n' "$again" | sed '/^$/d')
    failed=$(printf '%s\n' "$failed" | sed '/^$/d' | LC_ALL=C sort -u)
    unexpected=$(LC_ALL=C comm -23 <(printf '%s\n' "$failed" | sed '/^$/d') <(printf '%s\n' "$known"))
    passed=$(( passed + $(tr '\r' '\n' < "$work/retry.log" | grep -aE '^Tests passed' | awk '{ print $4 }') ))
  fi
fi
n_failed=$(printf '%s\n' "$failed" | sed '/^$/d' | wc -l)
n_unexpected=$(printf '%s\n' "$unexpected" | sed '/^$/d' | wc -l)
# Listed ones in the chosen directories that passed this time.
for t in $known; do
  for d in "${dirs[@]}"; do
    case "$t" in "$d"/*)
      [ -f "$t" ] && ! grep -qxF "$t" <<<"$failed" && echo "now passes (listed as known): $t" >&2 ;;
    esac
  done
done
if [ "$n_unexpected" -gt 0 ]; then
  echo "failures not known:" >&2
  while read -r t; do
    echo "  $t" >&2
    diff=${t%.phpt}.diff
    if [ -f "$diff" ]; then head -n 20 "$diff" | sed 's/^/      /' >&2; echo >&2; fi
  done <<<"$unexpected"
fi
echo "phpt under Wine: $passed passed, $n_failed failed ($((n_failed - n_unexpected)) known), ${took}s: ${dirs[*]}" >&2
[ "$n_unexpected" -eq 0 ]
