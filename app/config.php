<?php
declare(strict_types=1);

const QD_VERSION = '1.26.6';
const QD_APP_ID = 'quilvera-do';
const QD_PRODUCT_NAME = 'Quilvéra Do';
const QD_TIMEZONE = 'America/Mexico_City';
const QD_DB_FILE = 'quilvera_do.sqlite';

/**
 * Value of a location variable, or null when it is absent or empty.
 * Trailing slashes and backslashes are dropped so "C:\x\" and "C:\x" name the same place.
 */
function qd_location_from_env(string $name): ?string
{
    $value = getenv($name);
    if ($value === false || $value === '') {
        return null;
    }
    return rtrim($value, '\\/');
}

function qd_join(string ...$parts): string
{
    return implode(DIRECTORY_SEPARATOR, $parts);
}

/** Without the launcher's variables the defaults are the legacy machine-wide layout beside this tree. */
function qd_data_dir(): string
{
    return qd_location_from_env('QUILVERA_DO_DATA_DIR') ?? qd_join(__DIR__, 'data');
}

function qd_db_path(): string
{
    return qd_join(qd_data_dir(), QD_DB_FILE);
}

function qd_secure_dir(): string
{
    return qd_location_from_env('QUILVERA_DO_SECURE_DIR') ?? qd_join(dirname(__DIR__), 'secure');
}

function qd_documents_root(): string
{
    $fromEnv = qd_location_from_env('QUILVERA_DO_DOCUMENTS');
    if ($fromEnv !== null) {
        return $fromEnv;
    }
    $home = getenv('USERPROFILE') ?: getenv('HOME') ?: dirname(__DIR__);
    return qd_join(rtrim($home, '\\/'), 'Documents', 'Quilvera Do');
}

/** Our own backups live beside the documents folder, so a backup never contains earlier backups. */
function qd_backup_dir(): string
{
    return qd_join(dirname(qd_documents_root()), 'Quilvera Do Respaldos');
}
