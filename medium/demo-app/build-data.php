<?php
// Reads dpkg-query records (see build-data.sh) from standard input and writes
// the demo's database: one row per installed package and a full-text index.
// The same packages give the same file, so a rebuilt medium only differs
// where the machine does.

declare(strict_types=1);

if ($argc !== 2 && $argc !== 3) {
    fwrite(STDERR, "usage: php build-data.php DB [GERMAN-DESCRIPTIONS] < records\n");
    exit(2);
}
$target = $argv[1];
$germanFile = $argv[2] ?? '';

// Text from the package database is meant to be UTF-8; whatever is not, and
// control characters (the app marks hits with two of them), go.
function clean(string $s): string
{
    $s = mb_scrub($s, 'UTF-8');
    return preg_replace('/[\x00-\x08\x0b-\x1f\x7f]/u', '', $s) ?? '';
}

// dpkg's long description: " ." is an empty line, lines with two leading
// spaces are shown as they are, the others are running text. Paragraphs are
// separated by an empty line; verbatim lines keep one leading space.
function longDescription(array $lines): string
{
    $paras = [];
    $cur = '';
    $flush = function () use (&$paras, &$cur) {
        if (trim($cur) !== '') {
            $paras[] = rtrim($cur);
        }
        $cur = '';
    };
    foreach ($lines as $line) {
        $line = substr($line, 1);
        if ($line === '.') {
            $flush();
        } elseif (str_starts_with($line, ' ')) {
            if ($cur !== '' && !str_starts_with($cur, ' ')) {
                $flush();
            }
            $cur .= ($cur === '' ? '' : "\n") . $line;
        } else {
            if (str_starts_with($cur, ' ')) {
                $flush();
            }
            $cur .= ($cur === '' ? '' : ' ') . trim($line);
        }
    }
    $flush();
    return implode("\n\n", $paras);
}

// apt's German descriptions (the text of Translation-de files): for each
// English description, by the md5 of its text as the package lists give
// it, the German summary and the lines of the long description.
function germanDescriptions(string $file): array
{
    $found = [];
    $in = $file === '' ? false : @fopen($file, 'rb');
    if ($in === false) {
        return $found;
    }
    $md5 = null;
    $text = null;
    $keep = function () use (&$found, &$md5, &$text) {
        if ($md5 !== null && $text !== null && !isset($found[$md5])) {
            $found[$md5] = $text;
        }
        $md5 = null;
        $text = null;
    };
    $inText = false;
    while (($line = fgets($in)) !== false) {
        $line = rtrim($line, "\n");
        if ($line === '') {
            $keep();
            $inText = false;
        } elseif ($line[0] === ' ' && $inText) {
            $text['long'][] = $line;
        } elseif (str_starts_with($line, 'Description-md5: ')) {
            $md5 = strtolower(trim(substr($line, 17)));
            $inText = false;
        } elseif (str_starts_with($line, 'Description-de: ')) {
            $text = ['summary' => substr($line, 16), 'long' => []];
            $inText = true;
        } else {
            $inText = false;
        }
    }
    $keep();
    fclose($in);
    return $found;
}
$german = germanDescriptions($germanFile);

$records = [];
$current = null;
while (($line = fgets(STDIN)) !== false) {
    $line = rtrim($line, "\n");
    if ($line !== '' && $line[0] === ' ') {
        if ($current !== null) {
            $current['long'][] = $line;
        }
        continue;
    }
    if ($current !== null) {
        $records[] = $current;
    }
    $f = explode("\t", $line);
    $current = count($f) === 11 ? ['f' => $f, 'long' => []] : null;
}
if ($current !== null) {
    $records[] = $current;
}

$rows = [];
foreach ($records as $r) {
    // The key of its translation: the md5 of the description as dpkg keeps it.
    $md5 = md5(implode("\n", array_merge([$r['f'][10]], $r['long'])) . "\n");
    $de = $german[$md5] ?? ['summary' => '', 'long' => []];
    [$status, $name, $arch, $version, $section, $priority, $size, $maint, $home, $deps, $summary] = array_map('clean', $r['f']);
    // Only what is installed: not packages of which only configuration is left.
    if (!str_starts_with($status, 'ii')) {
        continue;
    }
    $rows[$name . "\t" . $arch] = [
        'name' => $name,
        'arch' => $arch,
        'version' => $version,
        'section' => $section,
        'priority' => $priority,
        'size_kib' => (int)$size,
        'maintainer' => $maint,
        'homepage' => $home,
        'depends' => $deps,
        'summary' => trim($summary),
        'description' => clean(longDescription($r['long'])),
        'summary_de' => trim(clean($de['summary'])),
        'description_de' => clean(longDescription($de['long'])),
    ];
}
ksort($rows, SORT_STRING);
if ($rows === []) {
    fwrite(STDERR, "build-data: no installed packages found\n");
    exit(1);
}

$tmp = $target . '.new';
@unlink($tmp);
$db = new PDO('sqlite:' . $tmp, null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$db->exec('PRAGMA journal_mode = OFF');
$db->exec('PRAGMA synchronous = OFF');
$db->exec(<<<'SQL'
CREATE TABLE package (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    arch TEXT NOT NULL,
    version TEXT NOT NULL,
    section TEXT NOT NULL,
    priority TEXT NOT NULL,
    size_kib INTEGER NOT NULL,
    maintainer TEXT NOT NULL,
    homepage TEXT NOT NULL,
    depends TEXT NOT NULL,
    summary TEXT NOT NULL,
    description TEXT NOT NULL,
    summary_de TEXT NOT NULL,
    description_de TEXT NOT NULL,
    UNIQUE (name, arch)
)
SQL);
// Word prefixes of one to three letters are indexed: the app searches every
// word as a prefix, and a short prefix not in the index would make SQLite
// go through every word of the index. The German texts are searched too
// (empty where there is none).
$db->exec("CREATE VIRTUAL TABLE package_fts USING fts5(name, summary, description, summary_de, description_de,
    content='package', content_rowid='id', tokenize='unicode61 remove_diacritics 2', prefix='1 2 3')");

$db->beginTransaction();
$insert = $db->prepare('INSERT INTO package (name, arch, version, section, priority, size_kib,
    maintainer, homepage, depends, summary, description, summary_de, description_de)
    VALUES (:name, :arch, :version, :section, :priority, :size_kib,
    :maintainer, :homepage, :depends, :summary, :description, :summary_de, :description_de)');
foreach ($rows as $row) {
    $insert->execute($row);
}
// What the search orders by, apart: a few pages that a search goes through
// for every hit, where the rows of package with their descriptions would
// be a page or more each.
$db->exec('CREATE TABLE package_key (id INTEGER PRIMARY KEY, name TEXT NOT NULL, arch TEXT NOT NULL)');
$db->exec('INSERT INTO package_key (id, name, arch) SELECT id, name, arch FROM package ORDER BY id');
$db->exec("INSERT INTO package_fts (package_fts) VALUES ('rebuild')");
$db->exec("INSERT INTO package_fts (package_fts) VALUES ('optimize')");
$db->commit();
$db->exec('VACUUM');
$db = null;

// The medium's copy is only ever read.
chmod($tmp, 0644);
if (!rename($tmp, $target)) {
    fwrite(STDERR, "build-data: cannot write $target\n");
    exit(1);
}
$withGerman = count(array_filter($rows, fn ($r) => $r['summary_de'] !== ''));
printf("%s: %d packages, %d with a German description\n", $target, count($rows), $withGerman);
