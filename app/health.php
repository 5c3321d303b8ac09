<?php
declare(strict_types=1);

/*
 * Health report: the launcher recognises a server of this version by this answer,
 * so the JSON stays compact ("ok":true with no space) and answers quickly.
 */

require __DIR__ . '/bootstrap.php';

$db = qd_common_start(runWeeklyBackup: false, startSession: false);
$db->query('SELECT 1');
$check = implode('; ', $db->query('PRAGMA quick_check')->fetchAll(PDO::FETCH_COLUMN));
if ($check !== 'ok') {
    throw new RuntimeException('SQLite no superó quick_check: ' . $check);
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
