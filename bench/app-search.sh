#!/bin/bash
# How fast the demo application answers a search over all installed
# packages. Builds the database from this machine's packages, then
#
#   in PHP:  the search alone (query, count, one page of hits), in-process;
#   by HTTP: whole search pages from Debian's Apache with mod_php, against
#            the same server's answer for a PHP file that does nothing
#            (the baseline: what the server and PHP cost without the search).
#
# Prints medians and maxima in milliseconds and the ratio to the baseline;
# it asserts nothing. The goal: every search under 20 ms with ten times
# this machine's packages (BENCH_SCALE=10).
#
# Usage: bench/app-search.sh
#   BENCH_RUNS   requests of each kind (default 50)
#   BENCH_SCALE  each package this many times over, under new names, for a
#                machine with more packages than this one (default 1)
#
# Port 8081 is needed; as root the run takes a private network namespace.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    export LV_IN_NETNS=1
    exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

runs=${BENCH_RUNS:-50}
scale=${BENCH_SCALE:-1}
for n in "$runs" "$scale"; do
    case $n in
        '' | *[!0-9]* | 0) echo "$0: BENCH_RUNS and BENCH_SCALE must be positive numbers" >&2; exit 2 ;;
    esac
done
for tool in php curl /usr/sbin/apache2; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

app="$top/medium/demo-app"
cp -R "$app/htdocs" "$work/htdocs"
sh "$app/build-data.sh" "$work/data" >/dev/null
if [ "$scale" -gt 1 ]; then
    php -r '
        $db = new PDO("sqlite:" . $argv[1], null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
        $cols = "arch, version, section, priority, size_kib, maintainer, homepage, depends, summary, description, summary_de, description_de";
        $db->beginTransaction();
        for ($i = 2; $i <= (int)$argv[2]; $i++) {
            $db->exec("INSERT INTO package (name, $cols) SELECT name || \"-kopie$i\", $cols FROM package WHERE name NOT LIKE \"%-kopie%\"");
        }
        $db->exec("INSERT INTO package_key (id, name, arch) SELECT id, name, arch FROM package WHERE id NOT IN (SELECT id FROM package_key)");
        $db->exec("INSERT INTO package_fts (package_fts) VALUES (\"rebuild\")");
        $db->commit();
    ' "$work/data/packages.sqlite" "$scale"
fi
mkdir -p "$work/run/sessions" "$work/conf"
# Among them the worst found: one letter, which matches nearly every package,
# and ten one-letter words.
queries=(bash lib shell "GNU core utilities" e a "a b c d e f g h i j" editor python "python3 module" Zeichensatz xyzzy)

echo "$(php -r '$db = new PDO("sqlite:" . $argv[1]); echo $db->query("SELECT count(*) FROM package")->fetchColumn();' "$work/data/packages.sqlite") packages"
echo "in PHP, $runs runs per query (ms):"
php -d error_reporting=-1 -r '
    require $argv[1] . "/htdocs/inc/app.php";
    $runs = (int)$argv[2];
    foreach (array_slice($argv, 3) as $q) {
        $t = [];
        for ($i = 0; $i < $runs; $i++) {
            $s = hrtime(true);
            $m = ftsQuery($q);
            $n = countMatches($m);
            search($m, $q, 1, $n);
            $t[] = (hrtime(true) - $s) / 1e6;
        }
        sort($t);
        printf("  %-22s %5d hits  median %6.2f  max %6.2f\n", "\"$q\"", $n, $t[intdiv($runs, 2)], end($t));
    }
' "$work" "$runs" "${queries[@]}"

ext=$(php -r 'echo ini_get("extension_dir");')
cat > "$work/conf/php.ini" <<INI
extension_dir = "$ext"
extension = pdo
extension = pdo_sqlite
extension = mbstring
session.save_path = "$work/run/sessions"
INI
{
    for m in mpm_prefork:mod_mpm_prefork authz_core:mod_authz_core mime:mod_mime dir:mod_dir php:libphp8.2; do
        echo "LoadModule ${m%%:*}_module /usr/lib/apache2/modules/${m#*:}.so"
    done
    cat <<'CONF'
Listen 127.0.0.1:8081
ServerName 127.0.0.1
PidFile run/httpd.pid
ErrorLog run/error.log
DefaultRuntimeDir run
StartServers 2
User nobody
Group nogroup
TypesConfig /etc/mime.types
DocumentRoot htdocs
DirectoryIndex index.php
<Directory />
  Require all granted
</Directory>
<FilesMatch "\.php$">
  SetHandler application/x-httpd-php
</FilesMatch>
CONF
} > "$work/conf/httpd.conf"
chmod 755 "$work"
[ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$work/run"

# A session of its own: Apache ends by signalling its whole process group.
PHPRC="$work/conf" PHP_INI_SCAN_DIR= setsid /usr/sbin/apache2 -d "$work" -f conf/httpd.conf -DFOREGROUND &
server=$!
for _ in $(seq 100); do
    curl -s -o /dev/null http://127.0.0.1:8081/inc/app.php && break
    sleep 0.1
done

# Median and maximum of curl's time_total for one URL, in ms.
measure() {
    for _ in $(seq "$runs"); do
        curl -s -o /dev/null -w '%{time_total}\n' "$1"
    done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "%.2f %.2f\n", t[int((NR + 1) / 2)], t[NR] }'
}

read -r base_med base_max < <(measure http://127.0.0.1:8081/inc/app.php)
echo "by HTTP, $runs requests each (ms):"
printf '  %-22s median %6.2f  max %6.2f\n' "baseline (empty PHP)" "$base_med" "$base_max"
for q in "${queries[@]}"; do
    enc=$(php -r 'echo rawurlencode($argv[1]);' "$q")
    read -r med max < <(measure "http://127.0.0.1:8081/?q=$enc")
    ratio=$(awk -v a="$med" -v b="$base_med" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    printf '  %-22s median %6.2f  max %6.2f  ratio %s\n' "\"$q\"" "$med" "$max" "$ratio"
done
if grep -q 'PHP ' "$work/run/error.log"; then
    echo "PHP wrote to the error log:" >&2
    grep 'PHP ' "$work/run/error.log" >&2
fi
