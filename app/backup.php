<?php
declare(strict_types=1);

/*
 * Command line: php backup.php — makes an application backup now and prints the archive's path.
 */

if (PHP_SAPI !== 'cli') {
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo 'No disponible';
    exit;
}

require __DIR__ . '/bootstrap.php';

$db = qd_common_start(false);
echo qd_finish_backup_attempt($db, qd_start_backup_attempt($db)), PHP_EOL;
