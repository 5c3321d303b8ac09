<?php
declare(strict_types=1);

/*
 * Health report: the launcher recognises a server of this version by this answer,
 * so the JSON stays compact ("ok":true with no space) and answers quickly.
 *
 * The database's integrity check reads the whole file, seconds for a large one on a server
 * that answers one request at a time: it runs only for the launcher's own request (the
 * router has seen it prove the access key), and once per server, the first time it is asked.
 * Anyone else's request gets the same report without it.
 */

require __DIR__ . '/bootstrap.php';

/** Where this server notes that the database passed its check: the key is new for every server. */
function qd_health_checked_marker(): ?string
{
    $key = getenv('QUILVERA_DO_ACCESS_KEY');
    if (!is_string($key) || $key === '') {
        return null;
    }
    return sys_get_temp_dir() . DIRECTORY_SEPARATOR . 'quilvera-do-integridad-'
        . substr(hash_hmac('sha256', 'integridad-comprobada', $key), 0, 32);
}

function qd_health_check_integrity(PDO $db): void
{
    $marker = qd_health_checked_marker();
    if ($marker !== null && is_file($marker)) {
        return;
    }
    $check = implode('; ', $db->query('PRAGMA quick_check')->fetchAll(PDO::FETCH_COLUMN));
    if ($check !== 'ok') {
        throw new RuntimeException('SQLite no superó quick_check: ' . $check);
    }
    if ($marker !== null) {
        @file_put_contents($marker, 'ok');  // without it the next launch only checks again
    }
}

$db = qd_common_start(runWeeklyBackup: false, startSession: false);
$db->query('SELECT 1');
if (defined('QD_LAUNCHER_REQUEST')) {
    qd_health_check_integrity($db);
}

header('Content-Type: application/json; charset=utf-8');
header('Cache-Control: no-store');
echo json_encode([
    'ok' => true,
    'app' => QD_APP_ID,
    'version' => QD_VERSION,
    'database' => 'ok',
    'schema' => qd_schema_version($db),
], JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR);
