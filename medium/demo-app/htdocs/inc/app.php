<?php
// The demo's shared parts: database, search, session, output. Only
// definitions: asked for directly, this file answers an empty page.

declare(strict_types=1);

// The data lies beside the document root (this file is in htdocs/inc/).
const DB_FILE = __DIR__ . '/../../data/packages.sqlite';
const PER_PAGE = 10;
const MAX_QUERY_CHARS = 100;
const MAX_WORDS = 10;
const RECENT_KEPT = 8;

// Hits come back from SQLite between these two markers. Neither can be in
// the data (the build removes control characters), so the text is escaped
// first and the markers become <mark> afterwards.
const HIT_OPEN = "\x02";
const HIT_CLOSE = "\x03";

// A failure the page explains in German; its code is the HTTP status.
final class AppError extends Exception
{
}

function h(string $s): string
{
    return htmlspecialchars($s, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
}

// Escapes text that SQLite has marked up with HIT_OPEN/HIT_CLOSE.
function hl(string $s): string
{
    return str_replace([HIT_OPEN, HIT_CLOSE], ['<mark>', '</mark>'], h($s));
}

// An SQLite URI of the file: every path segment percent-encoded, so spaces,
// apostrophes, '?' or '#' in the medium's path stay part of the path.
function sqliteUri(string $path, string $query): string
{
    $p = str_replace('\\', '/', $path);
    $drive = '';
    if (preg_match('~^[A-Za-z]:/~', $p) === 1) {
        $drive = '/' . substr($p, 0, 2);
        $p = substr($p, 2);
    }
    return 'file://' . $drive . implode('/', array_map('rawurlencode', explode('/', $p))) . '?' . $query;
}

// The medium is read-only: opened read-only and immutable, SQLite neither
// writes nor locks nor looks for a journal.
function db(): PDO
{
    static $db = null;
    if ($db === null) {
        $path = realpath(DB_FILE);
        if ($path === false) {
            throw new AppError('Die Datenbank der Anwendung fehlt auf dem Datenträger.', 500);
        }
        try {
            $db = new PDO('sqlite:' . sqliteUri($path, 'mode=ro&immutable=1'), null, null, [
                PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
                PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
                PDO::SQLITE_ATTR_OPEN_FLAGS => PDO::SQLITE_OPEN_READONLY,
            ]);
        } catch (PDOException $e) {
            throw new AppError('Die Datenbank der Anwendung lässt sich nicht öffnen.', 500);
        }
    }
    return $db;
}

// What the user typed, as an FTS5 query that cannot break: every word is one
// quoted phrase (its own quotes doubled) searched as a word prefix, all words
// must occur. Operators such as AND, NEAR( or a column filter are plain words
// then. Returns the query, or throws AppError with what to change.
function ftsQuery(string $input): string
{
    if (!mb_check_encoding($input, 'UTF-8')) {
        throw new AppError('Die Suchanfrage enthält Zeichen, die kein gültiger Text sind.');
    }
    if (mb_strlen($input, 'UTF-8') > MAX_QUERY_CHARS) {
        throw new AppError(sprintf('Die Suchanfrage ist zu lang: höchstens %d Zeichen.', MAX_QUERY_CHARS));
    }
    $words = preg_split('/[\s\p{C}]+/u', $input, -1, PREG_SPLIT_NO_EMPTY);
    // A word without a letter or digit gives FTS5 nothing to look for.
    $words = array_values(array_filter($words, fn ($w) => preg_match('/[\p{L}\p{N}]/u', $w) === 1));
    if ($words === []) {
        throw new AppError('Bitte geben Sie mindestens ein Wort mit Buchstaben oder Ziffern ein.');
    }
    if (count($words) > MAX_WORDS) {
        throw new AppError(sprintf('Bitte suchen Sie mit höchstens %d Wörtern.', MAX_WORDS));
    }
    return implode(' ', array_map(fn ($w) => '"' . str_replace('"', '""', $w) . '"*', $words));
}

function countMatches(string $match): int
{
    $st = db()->prepare('SELECT count(*) FROM package_fts WHERE package_fts MATCH :q');
    $st->execute([':q' => $match]);
    return (int)$st->fetchColumn();
}

// Above this many hits, ranking each by bm25() costs more than a page may
// take; so many hits are ordered by the names alone.
const RANK_HITS_UP_TO = 2000;

// The words of a query made by ftsQuery(), each still quoted for FTS5.
function queryWords(string $match): array
{
    preg_match_all('/"((?:[^"]|"")*)"\*/u', $match, $m);
    return $m[1];
}

// One page of hits, best first: the package of exactly that name; then
// names that begin with the first word, the shortest first; then the
// others with every word in the name; then by bm25 with a hit in the name
// counting most and a whole word more than a word's beginning. The order
// is found first, the marked texts only for the page's hits.
function search(string $match, string $input, int $page, ?int $count = null): array
{
    $words = queryWords($match);
    $first = mb_strtolower(str_replace('""', '"', $words[0] ?? ''), 'UTF-8');
    $count ??= countMatches($match);
    // Nor does bm25 tell much where every word is a letter or two.
    $rank = $count <= RANK_HITS_UP_TO && max(array_map(fn ($w) => mb_strlen($w, 'UTF-8'), $words)) >= 3;
    // Each word of three letters or more once as a whole word and once as
    // a beginning: bm25 adds both, so "editor" ranks above "editors".
    $ranked = implode(' AND ', array_map(
        fn ($w) => mb_strlen($w, 'UTF-8') < 3 ? '"' . $w . '"*' : '("' . $w . '" OR "' . $w . '"*)',
        $words
    ));
    $order = $rank ? 'bm25(package_fts, 10.0, 4.0, 1.0, 4.0, 1.0),' : '';
    // Every word in the name (names are lower case); a second full-text
    // query would cost as much as the search again.
    $plain = array_map(fn ($w) => mb_strtolower(str_replace('""', '"', $w), 'UTF-8'), $words);
    $inName = implode(' AND ', array_map(fn ($i) => "instr(p.name, :w$i) > 0", array_keys($plain)));
    $st = db()->prepare(
        "SELECT p.id
         FROM package_fts JOIN package_key p ON p.id = package_fts.rowid
         WHERE package_fts MATCH :q
         ORDER BY p.name = :exact DESC,
                  substr(p.name, 1, length(:first)) = :first DESC,
                  CASE WHEN substr(p.name, 1, length(:first)) = :first THEN length(p.name) END,
                  $inName DESC,
                  $order p.name, p.arch
         LIMIT :limit OFFSET :offset"
    );
    $st->bindValue(':q', $rank ? $ranked : $match);
    $st->bindValue(':exact', mb_strtolower(trim($input), 'UTF-8'));
    $st->bindValue(':first', $first);
    foreach ($plain as $i => $w) {
        $st->bindValue(":w$i", $w);
    }
    $st->bindValue(':limit', PER_PAGE, PDO::PARAM_INT);
    $st->bindValue(':offset', ($page - 1) * PER_PAGE, PDO::PARAM_INT);
    $st->execute();
    $ids = array_map('intval', $st->fetchAll(PDO::FETCH_COLUMN));
    if ($ids === []) {
        return [];
    }
    // The ids are integers from the database: safe in the statement.
    $st = db()->prepare(
        'SELECT p.id, p.name, p.arch, p.version, p.section, p.size_kib, p.summary_de <> \'\' AS german,
                highlight(package_fts, 0, :o, :c) AS name_hl,
                highlight(package_fts, 1, :o, :c) AS summary_hl,
                snippet(package_fts, 2, :o, :c, :e, 24) AS snippet_hl,
                highlight(package_fts, 3, :o, :c) AS summary_de_hl,
                snippet(package_fts, 4, :o, :c, :e, 24) AS snippet_de_hl
         FROM package_fts JOIN package p ON p.id = package_fts.rowid
         WHERE package_fts MATCH :q AND package_fts.rowid IN (' . implode(',', $ids) . ')'
    );
    $st->bindValue(':o', HIT_OPEN);
    $st->bindValue(':c', HIT_CLOSE);
    $st->bindValue(':e', '…');
    $st->bindValue(':q', $match);
    $st->execute();
    $byId = [];
    foreach ($st->fetchAll() as $row) {
        $byId[(int)$row['id']] = $row;
    }
    $hits = [];
    foreach ($ids as $id) {
        if (isset($byId[$id])) {
            $row = $byId[$id];
            unset($row['id']);
            $hits[] = inLanguage($row);
        }
    }
    return $hits;
}

// The German texts where the package has them, unless the hits are only in
// the English ones: the page shows where a package matched.
function inLanguage(array $row): array
{
    $deHit = str_contains($row['summary_de_hl'] . $row['snippet_de_hl'], HIT_OPEN);
    $enHit = str_contains($row['summary_hl'] . $row['snippet_hl'], HIT_OPEN);
    if ($row['german'] && ($deHit || !$enHit)) {
        $row['summary_hl'] = $row['summary_de_hl'];
        $row['snippet_hl'] = $row['snippet_de_hl'];
    }
    unset($row['german'], $row['summary_de_hl'], $row['snippet_de_hl']);
    return $row;
}

function packageCount(): int
{
    return (int)db()->query('SELECT count(*) FROM package')->fetchColumn();
}

// A package by name (and architecture, where a name is installed for more
// than one); with a query, its description comes back with the hits marked.
function package(string $name, string $arch, ?string $match): ?array
{
    $st = db()->prepare(
        'SELECT * FROM package WHERE name = :name AND (:arch = \'\' OR arch = :arch)
         ORDER BY arch LIMIT 1'
    );
    $st->execute([':name' => $name, ':arch' => $arch]);
    $row = $st->fetch();
    if ($row === false) {
        return null;
    }
    $german = $row['summary_de'] !== '';
    $row['description_hl'] = $german ? $row['description_de'] : $row['description'];
    $row['summary_hl'] = $german ? $row['summary_de'] : $row['summary'];
    if ($match !== null) {
        $st = db()->prepare(
            'SELECT highlight(package_fts, 1, :o, :c) AS s, highlight(package_fts, 2, :o, :c) AS d,
                    highlight(package_fts, 3, :o, :c) AS s_de, highlight(package_fts, 4, :o, :c) AS d_de
             FROM package_fts WHERE package_fts MATCH :q AND rowid = :id'
        );
        $st->execute([':o' => HIT_OPEN, ':c' => HIT_CLOSE, ':q' => $match, ':id' => $row['id']]);
        $hl = $st->fetch();
        if ($hl !== false) {
            $deHit = str_contains($hl['s_de'] . $hl['d_de'], HIT_OPEN);
            $enHit = str_contains($hl['s'] . $hl['d'], HIT_OPEN);
            $useGerman = $german && ($deHit || !$enHit);
            $row['summary_hl'] = $useGerman ? $hl['s_de'] : $hl['s'];
            $row['description_hl'] = $useGerman ? $hl['d_de'] : $hl['d'];
        }
    }
    return $row;
}

// A size in KiB as people read it, German style.
function size(int $kib): string
{
    if ($kib < 1024) {
        return number_format($kib, 0, ',', '.') . ' KiB';
    }
    return number_format($kib / 1024, 1, ',', '.') . ' MiB';
}

// Query parameters: a string of whatever was sent (arrays count as missing),
// control characters as spaces, and a page number of at least 1.
function param(string $key): string
{
    $v = $_GET[$key] ?? '';
    if (!is_string($v)) {
        return '';
    }
    return mb_check_encoding($v, 'UTF-8') ? (preg_replace('/\p{Cc}/u', ' ', $v) ?? '') : $v;
}

function pageParam(): int
{
    $v = param('seite');
    return preg_match('/^[1-9][0-9]{0,5}$/', $v) === 1 ? (int)$v : 1;
}

function startSession(): void
{
    session_start([
        'use_strict_mode' => true,
        'use_only_cookies' => true,
        'cookie_httponly' => true,
        'cookie_samesite' => 'Lax',
    ]);
}

// The last searches, newest first, each once.
function recentSearches(): array
{
    $r = $_SESSION['recent'] ?? [];
    return is_array($r) ? array_values(array_filter($r, 'is_string')) : [];
}

function rememberSearch(string $input): void
{
    $input = trim($input);
    $r = array_filter(recentSearches(), fn ($s) => $s !== $input);
    array_unshift($r, $input);
    $_SESSION['recent'] = array_slice($r, 0, RECENT_KEPT);
}

function url(string $script, array $params): string
{
    $params = array_filter($params, fn ($v) => $v !== '' && $v !== null);
    return $script . ($params === [] ? '' : '?' . http_build_query($params, '', '&', PHP_QUERY_RFC3986));
}

function sendHeaders(int $status = 200): void
{
    http_response_code($status);
    header('Content-Type: text/html; charset=UTF-8');
    header('X-Content-Type-Options: nosniff');
    header("Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
    header('Referrer-Policy: no-referrer');
}

function pageStart(string $title): void
{
    ?>
<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><?= h($title) ?></title>
<link rel="stylesheet" href="style.css">
<link rel="icon" href="favicon.svg" type="image/svg+xml">
</head>
<body>
<header class="top"><a href="./" class="brand">Datenbanksuche</a><span class="tagline">Installierte Debian-Pakete</span></header>
<main>
<?php
}

function pageEnd(): void
{
    ?>
</main>
<footer>Eine Beispielanwendung: PHP und SQLite, direkt vom Datenträger.</footer>
</body>
</html>
<?php
}

// Paragraphs of a long description; lines that begin with a space are kept
// as they are.
function descriptionHtml(string $marked): string
{
    $out = '';
    foreach (explode("\n\n", $marked) as $para) {
        if (str_starts_with($para, ' ')) {
            $out .= '<pre>' . hl($para) . "</pre>\n";
        } else {
            $out .= '<p>' . hl($para) . "</p>\n";
        }
    }
    return $out;
}
