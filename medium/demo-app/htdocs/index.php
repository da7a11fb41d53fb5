<?php
// Search page: the form, the hits of one page, the last searches.

declare(strict_types=1);
require __DIR__ . '/inc/app.php';

$input = param('q');
$page = pageParam();
$error = null;
$hits = [];
$total = 0;
$pages = 1;
$all = 0;
$status = 200;

// A visitor gets a session with the first search, not before: a look at
// the form leaves no session file behind.
$withSession = isset($_COOKIE[session_name()]) || trim($input) !== '';
if ($withSession) {
    startSession();
}
try {
    $all = packageCount();
    if (trim($input) !== '') {
        $match = ftsQuery($input);
        $total = countMatches($match);
        $pages = max(1, intdiv($total + PER_PAGE - 1, PER_PAGE));
        $page = min($page, $pages);
        $hits = search($match, $input, $page, $total);
        rememberSearch($input);
    }
} catch (AppError $e) {
    $error = $e->getMessage();
    $status = $e->getCode() ?: 200;
} catch (PDOException $e) {
    // User input cannot cause this (every word is quoted): the data is broken.
    error_log('Datenbanksuche: ' . $e->getMessage());
    $error = 'Die Datenbank der Anwendung lässt sich nicht lesen.';
    $status = 500;
}
$recent = $withSession ? recentSearches() : [];
if ($withSession) {
    session_write_close();
}

// Invalid text is not shown back as it came.
$shown = mb_check_encoding($input, 'UTF-8') ? $input : '';
$searched = $error === null && trim($shown) !== '';

sendHeaders($status);
pageStart($searched ? 'Suche nach „' . trim($shown) . '“ – Datenbanksuche' : 'Datenbanksuche');
?>
<form class="search" action="./" method="get" role="search">
  <label for="q">Suchbegriff</label>
  <div class="row">
    <input type="search" id="q" name="q" value="<?= h($shown) ?>" maxlength="<?= MAX_QUERY_CHARS ?>" autofocus
           placeholder="Paketname oder Stichwort">
    <button type="submit">Suchen</button>
  </div>
  <p class="hint">Durchsucht Name, Kurzbeschreibung und Beschreibung von <?= h(number_format($all, 0, ',', '.')) ?> Paketen.
  Alle Wörter müssen vorkommen, Wortanfänge genügen.</p>
</form>
<?php if ($error !== null): ?>
<p class="error" role="alert"><?= h($error) ?></p>
<?php elseif ($searched): ?>
<section class="results" aria-label="Treffer">
<?php if ($total === 0): ?>
  <p class="count">Keine Treffer für „<?= h(trim($shown)) ?>“.</p>
<?php else: ?>
  <p class="count"><?= h(number_format($total, 0, ',', '.')) ?> Treffer für „<?= h(trim($shown)) ?>“<?php if ($pages > 1): ?>, Seite <?= $page ?> von <?= $pages ?><?php endif ?></p>
  <ol class="hits" start="<?= ($page - 1) * PER_PAGE + 1 ?>">
<?php foreach ($hits as $hit): ?>
    <li>
      <a class="name" href="<?= h(url('paket.php', ['name' => $hit['name'], 'arch' => $hit['arch'], 'q' => $input, 'seite' => $page > 1 ? $page : ''])) ?>"><?= hl($hit['name_hl']) ?></a>
      <span class="meta"><?= h($hit['version']) ?> · <?= h($hit['section']) ?> · <?= h(size((int)$hit['size_kib'])) ?></span>
      <p class="summary"><?= hl($hit['summary_hl']) ?></p>
<?php if ($hit['snippet_hl'] !== ''): ?>
      <p class="snippet"><?= hl($hit['snippet_hl']) ?></p>
<?php endif ?>
    </li>
<?php endforeach ?>
  </ol>
<?php if ($pages > 1): ?>
  <nav class="pages" aria-label="Seiten">
<?php if ($page > 1): ?>
    <a rel="prev" href="<?= h(url('./', ['q' => $input, 'seite' => $page - 1])) ?>">« Zurück</a>
<?php endif ?>
    <span>Seite <?= $page ?> von <?= $pages ?></span>
<?php if ($page < $pages): ?>
    <a rel="next" href="<?= h(url('./', ['q' => $input, 'seite' => $page + 1])) ?>">Weiter »</a>
<?php endif ?>
  </nav>
<?php endif ?>
<?php endif ?>
</section>
<?php endif ?>
<?php if (!$searched && $error === null && $recent === []): ?>
<p class="examples">Zum Beispiel:
<?php foreach (['bash', 'editor', 'python', 'sqlite'] as $i => $example): ?>
  <?= $i > 0 ? '· ' : '' ?><a href="<?= h(url('./', ['q' => $example])) ?>"><?= h($example) ?></a>
<?php endforeach ?>
</p>
<?php endif ?>
<?php if ($recent !== []): ?>
<aside class="recent" aria-label="Letzte Suchen">
  <h2>Letzte Suchen</h2>
  <ul>
<?php foreach ($recent as $r): ?>
    <li><a href="<?= h(url('./', ['q' => $r])) ?>"><?= h($r) ?></a></li>
<?php endforeach ?>
  </ul>
</aside>
<?php endif ?>
<?php
pageEnd();
