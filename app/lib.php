<?php
declare(strict_types=1);

/*
 * Database and application backups shared by the pages and the command line.
 */

const QD_BACKUP_PREFIX = 'QuilveraDo_';
const QD_BACKUPS_KEPT = 8;
const QD_BACKUP_INTERVAL_SECONDS = 604800;
const QD_BACKUP_RETRY_SECONDS = 21600;

/**
 * Schema levels recorded by this version. Only the schema log itself and the backup log are
 * tables of ours; the other levels are recorded so that every copy of the application that
 * opens this database sees the level it expects.
 */
const QD_SCHEMA_LEVELS = [
    1150 => 'Registro de niveles del esquema',
    1160 => 'Nivel de esquema sin tablas en esta versión',
    1170 => 'Nivel de esquema sin tablas en esta versión',
    1194 => 'Nivel de esquema sin tablas en esta versión',
    1195 => 'Nivel de esquema sin tablas en esta versión',
    1210 => 'Nivel de esquema sin tablas en esta versión',
    1230 => 'Nivel de esquema sin tablas en esta versión',
    1232 => 'Registro de respaldos de la aplicación',
];

function qd_ensure_dir(string $dir): void
{
    if (!is_dir($dir) && !@mkdir($dir, 0777, true) && !is_dir($dir)) {
        throw new RuntimeException('No se pudo crear la carpeta ' . $dir);
    }
}

/** One connection per request, opened and brought to the current schema on first use. */
function qd_db(): PDO
{
    static $db = null;
    if ($db === null) {
        $connection = new PDO('sqlite:' . qd_db_path(), null, null, [
            PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
            PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
        ]);
        // The timeout comes first so that even the switch to WAL waits for a busy database.
        $connection->exec('PRAGMA busy_timeout = 5000');
        $connection->exec('PRAGMA journal_mode = WAL');
        $connection->exec('PRAGMA synchronous = NORMAL');
        $connection->exec('PRAGMA foreign_keys = ON');
        qd_apply_schema($connection);
        $db = $connection;
    }
    return $db;
}

function qd_apply_schema(PDO $db): void
{
    $db->exec('CREATE TABLE IF NOT EXISTS schema_migrations (
        version INTEGER PRIMARY KEY,
        description TEXT NOT NULL,
        applied_at TEXT NOT NULL
    )');
    $db->exec("CREATE TABLE IF NOT EXISTS app_backups (
        id INTEGER PRIMARY KEY,
        started_at INTEGER NOT NULL,
        status TEXT NOT NULL CHECK (status IN ('en curso', 'correcto', 'fallido')),
        archive TEXT,
        message TEXT
    )");
    $recorded = $db->query('SELECT version FROM schema_migrations')->fetchAll(PDO::FETCH_COLUMN);
    $missing = array_diff_key(QD_SCHEMA_LEVELS, array_flip(array_map('intval', $recorded)));
    if ($missing === []) {
        return;
    }
    // OR IGNORE: a concurrent request may record the same level between our read and this write.
    $insert = $db->prepare('INSERT OR IGNORE INTO schema_migrations (version, description, applied_at) VALUES (?, ?, ?)');
    foreach ($missing as $version => $description) {
        $insert->execute([$version, $description, date('Y-m-d H:i:s')]);
    }
}

function qd_schema_version(PDO $db): int
{
    return (int) $db->query('SELECT MAX(version) FROM schema_migrations')->fetchColumn();
}

function qd_storage_dir(): string
{
    return qd_join(__DIR__, 'storage');
}

/** @return array{started_at: int, archive: string}|null */
function qd_last_successful_backup(PDO $db): ?array
{
    $row = $db->query("SELECT started_at, archive FROM app_backups WHERE status = 'correcto'
        ORDER BY started_at DESC, id DESC LIMIT 1")->fetch();
    return $row === false ? null : ['started_at' => (int) $row['started_at'], 'archive' => (string) $row['archive']];
}

/**
 * Runs the automatic backup when the last good one is a week old and no attempt was made in
 * the last six hours. A failure is logged and retried later; it never breaks the page.
 */
function qd_run_weekly_backup(PDO $db): void
{
    $now = time();
    // IMMEDIATE serialises concurrent requests: only one of them claims the due backup.
    $db->exec('BEGIN IMMEDIATE');
    try {
        $last = $db->query("SELECT MAX(started_at) AS attempt,
            MAX(CASE WHEN status = 'correcto' THEN started_at END) AS success FROM app_backups")->fetch();
        $due = qd_backup_due(
            $last['success'] === null ? null : (int) $last['success'],
            $last['attempt'] === null ? null : (int) $last['attempt'],
            $now
        );
        $attempt = $due ? qd_start_backup_attempt($db) : null;
        $db->exec('COMMIT');
    } catch (Throwable $e) {
        $db->exec('ROLLBACK');
        throw $e;
    }
    if ($attempt === null) {
        return;
    }
    try {
        qd_finish_backup_attempt($db, $attempt);
    } catch (Throwable $e) {
        qd_log_line('respaldo automático fallido: ' . $e->getMessage());
    }
}

/**
 * Whether the automatic backup is due at $now (Unix seconds): the last good one (its start)
 * is at least a week old, or there is none, and no attempt started in the last six hours.
 */
function qd_backup_due(?int $lastSuccess, ?int $lastAttempt, int $now): bool
{
    return ($lastSuccess === null || $now - $lastSuccess >= QD_BACKUP_INTERVAL_SECONDS)
        && ($lastAttempt === null || $now - $lastAttempt >= QD_BACKUP_RETRY_SECONDS);
}

function qd_start_backup_attempt(PDO $db): int
{
    $db->prepare("INSERT INTO app_backups (started_at, status) VALUES (?, 'en curso')")->execute([time()]);
    return (int) $db->lastInsertId();
}

/** Makes the backup of a recorded attempt and records its outcome; a failure is rethrown. */
function qd_finish_backup_attempt(PDO $db, int $attempt): string
{
    $outcome = $db->prepare('UPDATE app_backups SET status = ?, archive = ?, message = ? WHERE id = ?');
    try {
        $archive = qd_create_backup($db);
    } catch (Throwable $e) {
        $outcome->execute(['fallido', null, $e->getMessage(), $attempt]);
        throw $e;
    }
    $outcome->execute(['correcto', $archive, null, $attempt]);
    return $archive;
}

function qd_create_backup(PDO $db): string
{
    $dir = qd_backup_dir();
    qd_ensure_dir($dir);
    $archive = qd_new_backup_path($dir);
    $dbCopy = $archive . '.sqlite.part';
    try {
        // VACUUM INTO reads one consistent snapshot, committed WAL content included.
        $db->prepare('VACUUM INTO ?')->execute([$dbCopy]);
        qd_write_backup_zip($db, $archive, $dbCopy);
    } finally {
        if (is_file($dbCopy)) {
            unlink($dbCopy);
        }
    }
    qd_prune_backups($dir);
    return $archive;
}

function qd_write_backup_zip(PDO $db, string $archive, string $dbCopy): void
{
    $zip = new ZipArchive();
    if ($zip->open($archive, ZipArchive::CREATE | ZipArchive::EXCL) !== true) {
        throw new RuntimeException('No se pudo crear el respaldo ' . $archive);
    }
    try {
        $zip->addFile($dbCopy, 'data/' . QD_DB_FILE);
        qd_zip_tree($zip, qd_secure_dir(), 'secure', []);
        qd_zip_tree($zip, qd_documents_root(), 'documents', []);
        qd_zip_tree($zip, qd_storage_dir(), 'storage', ['temp']);
        $zip->addFromString('manifest.json', qd_backup_manifest($db));
    } catch (Throwable $e) {
        // With nothing queued, closing writes no file: no half-made archive is left behind.
        $zip->unchangeAll();
        $zip->close();
        throw $e;
    }
    // The files are read only now, while the archive is written beside its final name.
    if (!$zip->close()) {
        throw new RuntimeException('No se pudo escribir el respaldo ' . $archive . ': ' . $zip->getStatusString());
    }
}

function qd_new_backup_path(string $dir, ?int $now = null): string
{
    $base = qd_join($dir, QD_BACKUP_PREFIX . date('Ymd_His', $now ?? time()));
    $path = $base . '.zip';
    while (file_exists($path)) {
        $path = $base . '_' . strtoupper(bin2hex(random_bytes(2))) . '.zip';
    }
    return $path;
}

/**
 * Adds a directory's files below $prefix, sorted by name, without following links.
 * A directory that does not exist adds nothing.
 *
 * @param list<string> $skip names of top-level entries to leave out
 */
function qd_zip_tree(ZipArchive $zip, string $dir, string $prefix, array $skip): void
{
    if (!is_dir($dir)) {
        return;
    }
    $zip->addEmptyDir($prefix);
    $names = scandir($dir);
    if ($names === false) {
        throw new RuntimeException('No se pudo leer la carpeta ' . $dir);
    }
    foreach ($names as $name) {
        $path = qd_join($dir, $name);
        if ($name === '.' || $name === '..' || in_array($name, $skip, true) || is_link($path)) {
            continue;
        }
        if (is_dir($path)) {
            qd_zip_tree($zip, $path, $prefix . '/' . $name, []);
        } elseif (!$zip->addFile($path, $prefix . '/' . $name)) {
            throw new RuntimeException('No se pudo agregar al respaldo ' . $path);
        }
    }
}

function qd_backup_manifest(PDO $db): string
{
    return json_encode([
        'app' => QD_APP_ID,
        'version' => QD_VERSION,
        'created' => date('c'),
        'schema' => qd_schema_version($db),
        'sources' => [
            'data' => qd_data_dir(),
            'secure' => qd_secure_dir(),
            'documents' => qd_documents_root(),
            'storage' => qd_storage_dir(),
        ],
    ], JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_THROW_ON_ERROR);
}

/** Keeps our newest archives; anything not named like ours (the installer's archives) is left alone. */
function qd_prune_backups(string $dir): void
{
    $ours = preg_grep('/^' . QD_BACKUP_PREFIX . '\d{8}_\d{6}(_[0-9A-F]{4})?\.zip\z/', scandir($dir) ?: []);
    rsort($ours, SORT_STRING);
    foreach (array_slice($ours, QD_BACKUPS_KEPT) as $old) {
        unlink(qd_join($dir, $old));
    }
}

/** One line in PHP's error log; line breaks in messages would split it. */
function qd_log_line(string $text): void
{
    error_log(QD_PRODUCT_NAME . ': ' . str_replace(["\r", "\n"], ' ', $text));
}
