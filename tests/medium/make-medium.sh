#!/bin/bash
# Builds a test medium in DEST for running lorvane against Debian's Apache + PHP.
#
# Usage: make-medium.sh DEST
#   LORVANE_TS  catalogue source to derive DEST/lorvane_de.qm from
#               (default: the shipped text/lorvane_de.ts)
#   LORVANE_BROWSER  the catalogue's browser command line (default: the
#               stand-in browser/browser; the real road uses
#               "/bin/sh browser/start-browser.sh http://127.0.0.1:8081/")
#
# Apache's workers run as www-data, so everything in DEST is made readable for
# them and DEST itself traversable.  The directories above DEST are left alone:
# a caller that puts DEST inside a private directory (a QTemporaryDir is 0700)
# must open those up itself, or the workers answer 403 / fail to read index.php.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 DEST" >&2
    exit 2
fi
dest=$1
here=$(cd "$(dirname "$0")" && pwd)
ts=${LORVANE_TS:-"$here/../../text/lorvane_de.ts"}
lrelease=${LRELEASE:-/usr/lib/qt6/bin/lrelease}
modules=/usr/lib/apache2/modules

for f in /usr/sbin/apache2 "$modules/libphp8.2.so" "$lrelease" "$ts"; do
    if [ ! -e "$f" ]; then
        echo "$0: missing $f" >&2
        exit 1
    fi
done

mkdir -p "$dest"
mkdir -p "$dest/apache22/bin" "$dest/apache22/conf" "$dest/apache22/htdocs" \
         "$dest/php5/include" "$dest/browser" "$dest/quendal"

# A symlink, not a wrapper script: the pid the launcher starts must be the server.
ln -sfn /usr/sbin/apache2 "$dest/apache22/bin/httpd"

# ErrorLog, PidFile, DocumentRoot and the PHP module come from the command line.
cat > "$dest/apache22/conf/httpd.conf" <<'CONF'
LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so

Listen 127.0.0.1:8081
ServerName 127.0.0.1
User www-data
Group www-data

# Few workers: the tests want a quick start and a quick end.
StartServers 1
MinSpareServers 1
MaxSpareServers 2
MaxRequestWorkers 4
MaxConnectionsPerChild 0
KeepAlive Off
Timeout 30

TypesConfig /etc/mime.types
DirectoryIndex index.php

# The medium can sit anywhere, so the document root is matched by its tail.
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<DirectoryMatch "/apache22/htdocs/">
    Require all granted
</DirectoryMatch>
CONF

cat > "$dest/apache22/htdocs/index.php" <<'PHP'
<?php
session_start();
$_SESSION['count'] = ($_SESSION['count'] ?? 0) + 1;
header('Content-Type: text/plain; charset=utf-8');
echo "lorvane-ok\n";
echo "session_id=" . session_id() . "\n";
echo "count=" . $_SESSION['count'] . "\n";
echo "php_ini=" . php_ini_loaded_file() . "\n";
echo "include_path=" . ini_get('include_path') . "\n";
echo "session_save_path=" . session_save_path() . "\n";
echo "temp_dir=" . sys_get_temp_dir() . "\n";
echo "pid=" . getmypid() . "\n";
PHP

# A page that leaves a child behind in a session of its own, as a careless
# application might; it answers with the child's id.
cat > "$dest/apache22/htdocs/spawn.php" <<'PHP'
<?php
header('Content-Type: text/plain; charset=utf-8');
$pid = trim(shell_exec('setsid sleep 300 > /dev/null 2>&1 < /dev/null & echo $!'));
echo "spawned=" . $pid . "\n";
PHP

# The template is Latin-1 and keeps %TEMP% in a comment: rendering must pass
# both through untouched.  Debian builds PHP with /var/lib/php/sessions as the
# default save path; an empty one makes PHP use TMPDIR (or /tmp) instead.
{
    printf '[PHP]\n'
    printf '; Vorlage f\xfcr die php.ini des Datentr\xe4gers.\n'
    printf '; Sitzungsdateien landen im tempor\xe4ren Verzeichnis, nicht in %%TEMP%%.\n'
    printf 'engine = On\n'
    printf 'short_open_tag = Off\n'
    printf 'display_errors = On\n'
    printf 'log_errors = On\n'
    printf 'error_reporting = E_ALL\n'
    printf 'include_path = ".:E:\\portable_apache\\php5/include"\n'
    printf '\n[Session]\n'
    printf 'session.save_handler = files\n'
    printf 'session.save_path = ""\n'
    printf 'session.use_cookies = 1\n'
    printf 'session.use_only_cookies = 1\n'
    printf 'session.name = LVSESSID\n'
    printf 'session.gc_probability = 0\n'
} > "$dest/php5/php.nin"

cat > "$dest/browser/browser" <<'BROWSER'
#!/bin/bash
# Stands in for the shipped browser: load the start page twice (the second time
# with the session cookie), leave the page where the test can read it, then
# idle like an open browser window until ended.
set -u
url=http://127.0.0.1:8081/index.php
out=${LORVANE_BROWSER_OUT:-"$(cd "$(dirname "$0")" && pwd)/last-page.html"}
work=$(mktemp -d "${TMPDIR:-/tmp}/lv-browser.XXXXXX") || exit 1
cpid=
cleanup() { [ -n "$cpid" ] && kill "$cpid" 2>/dev/null; rm -rf "$work"; }
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 129' HUP

# curl runs in the background so a signal is handled at once, not after it.
fetch() {
    curl -sS -f --noproxy '*' --connect-timeout 1 --max-time 5 \
        -b "$work/jar" -c "$work/jar" -o "$1" "$url" 2>>"$work/err" &
    cpid=$!
    wait "$cpid"
    local rc=$?
    cpid=
    return $rc
}

ok=
for _ in $(seq 1 50); do
    if fetch "$work/page1"; then ok=1; break; fi
    sleep 0.1
done
if [ -n "$ok" ]; then
    if fetch "$work/page2"; then
        cp "$work/page2" "$work/page"
    else
        cp "$work/page1" "$work/page"
    fi
else
    { echo "lorvane-browser-failed"; tail -n 1 "$work/err"; } > "$work/page"
fi
# Written under a temporary name so a reader never sees half a page.
cp "$work/page" "$out.part" && mv -f "$out.part" "$out"
rm -rf "$work"
trap - TERM INT HUP
# A test may have a talkative program stay open in place of the idle window.
[ -n "${LORVANE_BROWSER_IDLE:-}" ] && exec "$LORVANE_BROWSER_IDLE"
exec sleep 3600
BROWSER

# The start script of a real browser, for the suites that run one.
cp "$here/../../medium/browser/start-browser.sh" "$dest/browser/start-browser.sh"
cp "$here/../../medium/tell.sh" "$dest/tell.sh"

cat > "$dest/quendal/slurp.cfg" <<'CFG'
apache22/conf/httpd.conf
apache22/htdocs/index.php
php5/php.nin
lorvane_de.qm
CFG

# The Linux edition of the catalogue: the shipped entries with the command
# lines and paths swapped for their Linux forms.
apache_cmd='"E:\portable_apache\apache22/bin/httpd" -D FOREGROUND'
apache_cmd+=' -f "E:\portable_apache\apache22/conf/httpd.conf"'
apache_cmd+=' -d "E:\portable_apache\apache22/."'
apache_cmd+=' -E "%TEMP%/error.log"'
apache_cmd+=' -c "LogLevel debug" -C "LogLevel debug"'
apache_cmd+=" -c \"ErrorLog '%TEMP%/error.log'\""
apache_cmd+=" -C \"PidFile '%TEMP%/apache.pid'\""
apache_cmd+=" -c \"PidFile '%TEMP%/apache.pid'\""
apache_cmd+=" -C \"DocumentRoot 'E:\\portable_apache\\apache22/htdocs'\""
apache_cmd+=" -C \"LoadModule php_module '$modules/libphp8.2.so'\""
apache_cmd+=' -C "AddType application/x-httpd-php .php"'
apache_cmd+=" -C \"PHPIniDir '%TEMP%'\""

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
LV_APACHE="$apache_cmd" LV_BROWSER="${LORVANE_BROWSER:-browser/browser}" LV_SLURP="quendal/slurp.cfg" \
perl -e '
    use strict; use warnings;
    sub esc { my $s = shift; $s =~ s/&/&amp;/g; $s =~ s/</&lt;/g; $s =~ s/>/&gt;/g; $s =~ s/"/&quot;/g; $s }
    my %want = (
        "LvWindow\0startapache"          => $ENV{LV_APACHE},
        "LvWindow\0startfirefox"         => $ENV{LV_BROWSER},
        "FillCache\0quendal\\slurp.cfg"  => $ENV{LV_SLURP},
    );
    my %done;
    local $/; my $ts = <STDIN>;
    $ts =~ s{(<context>.*?</context>)}{
        my $ctx = $1;
        my ($name) = $ctx =~ m{<name>(.*?)</name>}s;
        $ctx =~ s{(<message>\s*<source>(.*?)</source>\s*)<translation[^>]*>.*?</translation>}{
            my ($head, $src) = ($1, $2);
            my $key = "$name\0$src";
            if (exists $want{$key}) { $done{$key} = 1; "$head<translation>" . esc($want{$key}) . "</translation>" }
            else { $& }
        }gse;
        $ctx
    }gse;
    for (sort keys %want) { next if $done{$_}; (my $k = $_) =~ s/\0/ \/ /; die "no entry $k in the catalogue\n" }
    print $ts;
' < "$ts" > "$tmp/lorvane_de.ts"
"$lrelease" -silent "$tmp/lorvane_de.ts" -qm "$dest/lorvane_de.qm"
[ -s "$dest/lorvane_de.qm" ]

chmod 0755 "$dest/browser/browser"
chmod -R a+rX "$dest"
chmod a+rx "$dest"
