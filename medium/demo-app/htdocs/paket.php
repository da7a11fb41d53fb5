<?php
// Detail page of one package.

declare(strict_types=1);
require __DIR__ . '/inc/app.php';

$name = param('name');
$arch = param('arch');
$input = param('q');
$page = pageParam();
$error = null;
$status = 200;
$pkg = null;

try {
    // Hits are marked when the page was reached from a search.
    $match = null;
    if ($input !== '') {
        try {
            $match = ftsQuery($input);
        } catch (AppError $e) {
            $input = '';
        }
    }
    $pkg = ($name !== '' && mb_check_encoding($name . $arch, 'UTF-8')) ? package($name, $arch, $match) : null;
    if ($pkg === null) {
        $status = 404;
        $error = 'Dieses Paket ist nicht in der Datenbank.';
    }
} catch (AppError $e) {
    $status = $e->getCode() ?: 500;
    $error = $e->getMessage();
} catch (PDOException $e) {
    error_log('Datenbanksuche: ' . $e->getMessage());
    $status = 500;
    $error = 'Die Datenbank der Anwendung lässt sich nicht lesen.';
}

$back = $input !== '' ? url('./', ['q' => $input, 'seite' => $page > 1 ? $page : '']) : './';

// Only web addresses become links.
function homepageLink(string $url): string
{
    if (preg_match('~^https?://[^\s<>"]+$~i', $url) !== 1) {
        return h($url);
    }
    return '<a href="' . h($url) . '" rel="noopener noreferrer">' . h($url) . '</a>';
}

sendHeaders($status);
pageStart($pkg !== null ? $pkg['name'] . ' – Datenbanksuche' : 'Nicht gefunden – Datenbanksuche');
?>
<p class="back"><a href="<?= h($back) ?>">« <?= $input !== '' ? 'Zurück zu den Treffern' : 'Zur Suche' ?></a></p>
<?php if ($error !== null): ?>
<p class="error" role="alert"><?= h($error) ?></p>
<?php else: ?>
<article class="package">
  <h1><?= h($pkg['name']) ?></h1>
  <p class="summary"><?= hl($pkg['summary_hl']) ?></p>
  <dl class="facts">
    <dt>Version</dt><dd><?= h($pkg['version']) ?></dd>
    <dt>Architektur</dt><dd><?= h($pkg['arch']) ?></dd>
    <dt>Bereich</dt><dd><?= h($pkg['section']) ?></dd>
    <dt>Priorität</dt><dd><?= h($pkg['priority']) ?></dd>
    <dt>Installierte Größe</dt><dd><?= h(size((int)$pkg['size_kib'])) ?></dd>
    <dt>Betreuer</dt><dd><?= h($pkg['maintainer']) ?></dd>
<?php if ($pkg['homepage'] !== ''): ?>
    <dt>Homepage</dt><dd><?= homepageLink($pkg['homepage']) ?></dd>
<?php endif ?>
<?php if ($pkg['depends'] !== ''): ?>
    <dt>Hängt ab von</dt><dd><?= h($pkg['depends']) ?></dd>
<?php endif ?>
  </dl>
<?php if ($pkg['description_hl'] !== ''): ?>
  <h2>Beschreibung</h2>
  <div class="description">
<?= descriptionHtml($pkg['description_hl']) ?>
  </div>
<?php endif ?>
</article>
<?php endif ?>
<?php
pageEnd();
