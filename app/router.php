<?php
declare(strict_types=1);

/*
 * Router of PHP's built-in server, run for every request. It admits only the local machine,
 * keeps data, secrets and internal scripts out of reach, lets the server send real files of
 * this tree, and answers everything else with the front page.
 */

const QD_ROUTER_LOCAL_CLIENTS = ['127.0.0.1', '::1'];
const QD_ROUTER_LOCAL_HOSTS = ['127.0.0.1', 'localhost', '::1'];
const QD_ROUTER_FORBIDDEN_SEGMENTS = ['data', 'storage', 'secure', 'vendor', '.git'];
const QD_ROUTER_FORBIDDEN_ENDINGS = [
    '.sqlite', '.sqlite-wal', '.sqlite-shm', '.db', '.log', '.ini', '.env',
    '.key', '.cer', '.pem', '.pfx', '.zip', '.bak',
];
const QD_ROUTER_INTERNAL_FILES = [
    'config.php', 'bootstrap.php', 'lib.php', 'partials.php', 'sat_catalogs.php',
    'fiscal_catalog_data.php', 'fiscal_admin_lib.php', 'pdf_engine.php', 'fiscal_engine.php', 'backup.php',
];

function qd_router_is_local(string $clientAddress, string $hostHeader): bool
{
    $host = trim(preg_replace('/:\d+\z/', '', strtolower($hostHeader)), '[]');
    return in_array($clientAddress, QD_ROUTER_LOCAL_CLIENTS, true)
        && in_array($host, QD_ROUTER_LOCAL_HOSTS, true);
}

/** Decoded path of the request target; a plus sign stays a plus sign. */
function qd_router_path(string $target): string
{
    // An origin-form target is a path up to "?" or "#"; parsing it as a URL would take the
    // first segment of "//data/x" for a host name.
    $path = str_starts_with($target, '/')
        ? substr($target, 0, strcspn($target, '?#'))
        : parse_url($target, PHP_URL_PATH);
    return is_string($path) && $path !== '' ? rawurldecode($path) : '/';
}

function qd_router_is_forbidden(string $path): bool
{
    if (strpbrk($path, "\0\\:") !== false) {
        return true;
    }
    foreach (explode('/', $path) as $segment) {
        if (in_array(strtolower($segment), QD_ROUTER_FORBIDDEN_SEGMENTS, true)) {
            return true;
        }
        // Windows drops a trailing dot or space from a name, so "config.php." would
        // reach config.php and be sent as plain text.
        if ($segment !== '.' && $segment !== '..' && preg_match('/[. ]\z/', $segment) === 1) {
            return true;
        }
    }
    $lowerPath = strtolower($path);
    foreach (QD_ROUTER_FORBIDDEN_ENDINGS as $ending) {
        if (str_ends_with($lowerPath, $ending)) {
            return true;
        }
    }
    $elements = explode('/', rtrim($lowerPath, '/'));
    return in_array(end($elements), QD_ROUTER_INTERNAL_FILES, true);
}

/** True when the path names a regular file inside this tree, links and ".." resolved. */
function qd_router_is_own_file(string $path): bool
{
    $root = realpath(__DIR__);
    $resolved = realpath(__DIR__ . DIRECTORY_SEPARATOR . ltrim($path, '/'));
    return $root !== false && $resolved !== false
        && str_starts_with($resolved, $root . DIRECTORY_SEPARATOR)
        && is_file($resolved);
}

function qd_router_refuse(int $status, string $body, bool $noStore): bool
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    if ($noStore) {
        header('Cache-Control: no-store');
    }
    echo $body;
    return true;
}

if (!qd_router_is_local($_SERVER['REMOTE_ADDR'] ?? '', $_SERVER['HTTP_HOST'] ?? '')) {
    return qd_router_refuse(403, 'Acceso local requerido', true);
}
$qdPath = qd_router_path($_SERVER['REQUEST_URI'] ?? '/');
if (qd_router_is_forbidden($qdPath)) {
    return qd_router_refuse(404, 'No disponible', false);
}
if (qd_router_is_own_file($qdPath)) {
    return false;
}
require __DIR__ . '/index.php';
return true;
