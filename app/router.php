<?php
declare(strict_types=1);

/*
 * Router of PHP's built-in server, run for every request. It admits only the local machine,
 * and of it only whoever holds this server's access key: loopback ports are shared by every
 * account on the PC, and any web page in any browser can send forms to them. It keeps data,
 * secrets and internal scripts out of reach, lets the server send real files of this tree,
 * and answers everything else with the front page.
 *
 * The launcher makes a random key for each server it starts and hands it over in
 * QUILVERA_DO_ACCESS_KEY. It opens the application at "/?clave=KEY" on a host name of this
 * server's own under .localhost (browsers take every such name for the loopback address
 * without asking DNS); that request gets a cookie (HttpOnly, SameSite=Strict) and a redirect
 * to the same address without the key. Browsers send a host's cookies to every port of it, so
 * the cookie is left host-only on that name, which no other server knows: a listener on
 * another loopback port never receives it. The cookie holds a value derived from the key,
 * never the key itself. Forms are taken only from this very origin. The health report stays
 * open, and a launcher that sends a challenge gets a proof that this server holds its key,
 * bound to the port and to the loopback address the request came from: the launcher runs a
 * twin of this server on the other loopback address of the port, and asks each. Only a
 * request that proves the key itself (the launcher's) has the health report check the
 * database's integrity, which no stranger can thus make the user's server spend its time on.
 *
 * The twin on ::1 is where Chromium and Edge send the user's pages. Should it end while the
 * page is open, anyone may listen on ::1 at its port and receive the browser's next request,
 * cookie included: no server can keep its address once it is gone. So that this opens nothing
 * here, the half on 127.0.0.1 admits the key or the cookie only while its twin proves the key
 * to it, for a challenge of its own, bound to the twin's address and port like the launcher's.
 */

const QD_ROUTER_LOCAL_CLIENTS = ['127.0.0.1', '::1'];
const QD_ROUTER_LOCAL_HOSTS = ['127.0.0.1', 'localhost', '::1'];
const QD_ROUTER_FORBIDDEN_SEGMENTS = ['data', 'storage', 'secure', 'vendor', '.git'];
const QD_ROUTER_FORBIDDEN_ENDINGS = [
    '.sqlite', '.sqlite-wal', '.sqlite-shm', '.db', '.log', '.ini', '.env',
    '.key', '.cer', '.pem', '.pfx', '.zip', '.bak',
];
const QD_ROUTER_KEY_VARIABLE = 'QUILVERA_DO_ACCESS_KEY';
const QD_ROUTER_TWIN_VARIABLE = 'QUILVERA_DO_TWIN_ADDRESS';
const QD_ROUTER_TWIN_SECONDS = 2.0;
const QD_ROUTER_TWIN_HEAD_LIMIT = 65536;
const QD_ROUTER_KEY_PARAMETER = 'clave';
const QD_ROUTER_OPEN_PATH = '/health.php';
const QD_ROUTER_CHALLENGE_PATTERN = '/\A[0-9a-f]{32,128}\z/';
const QD_ROUTER_OWN_HOST_SUFFIX = '.localhost';
const QD_ROUTER_SAFE_METHODS = ['GET', 'HEAD', 'OPTIONS'];
const QD_ROUTER_INTERNAL_FILES = [
    'config.php', 'bootstrap.php', 'lib.php', 'partials.php', 'sat_catalogs.php',
    'fiscal_catalog_data.php', 'fiscal_admin_lib.php', 'pdf_engine.php', 'fiscal_engine.php', 'backup.php',
    'router.php',
];

/**
 * The host name under which the launcher opens this server: derived from the key, so that
 * launcher and router agree without another secret, and no way back to the key. Empty without a key.
 */
function qd_router_own_host(string $key): string
{
    return $key === '' ? '' : 'quilvera-' . substr(hash('sha256', 'host:' . $key), 0, 32) . QD_ROUTER_OWN_HOST_SUFFIX;
}

function qd_router_is_local(string $clientAddress, string $hostHeader, string $ownHost): bool
{
    $host = trim(preg_replace('/:\d+\z/', '', strtolower($hostHeader)), '[]');
    return in_array($clientAddress, QD_ROUTER_LOCAL_CLIENTS, true)
        && (in_array($host, QD_ROUTER_LOCAL_HOSTS, true) || ($ownHost !== '' && $host === $ownHost));
}

/**
 * Whether a request that may change something comes from another origin: a page of another
 * site, or of another port of this machine. Browsers say so in Sec-Fetch-Site ("none" is the
 * user's own typing or bookmark), older ones only in Origin, which must then name this very
 * host and port. Sec-Fetch-Site decides when both are sent: under our no-referrer policy a
 * browser sends the origin "null" even with a form of this very page. A request with neither
 * comes from no browser page and is judged by its key.
 */
function qd_router_is_cross_origin(string $method, ?string $fetchSite, ?string $origin, string $hostHeader): bool
{
    if (in_array($method, QD_ROUTER_SAFE_METHODS, true)) {
        return false;
    }
    if ($fetchSite !== null) {
        return !in_array(strtolower($fetchSite), ['same-origin', 'none'], true);
    }
    return $origin !== null && strtolower($origin) !== 'http://' . strtolower($hostHeader);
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

/**
 * What the path resolves to inside this tree (links, "." and ".." resolved, and on Windows
 * short 8.3 names turned into the long names that the server will serve), as a path from the
 * tree's root with forward slashes, and whether it is a regular file; null when it names
 * nothing inside the tree.
 *
 * @return array{path: string, isFile: bool}|null
 */
function qd_router_resolve(string $path): ?array
{
    $root = realpath(__DIR__);
    $resolved = realpath(__DIR__ . DIRECTORY_SEPARATOR . ltrim($path, '/'));
    if ($root === false || $resolved === false || !str_starts_with($resolved, $root . DIRECTORY_SEPARATOR)) {
        return null;
    }
    $inside = substr($resolved, strlen($root));
    return ['path' => str_replace(DIRECTORY_SEPARATOR, '/', $inside), 'isFile' => is_file($resolved)];
}

/** This server's access key; empty when the launcher gave none, and then nothing is admitted. */
function qd_router_access_key(): string
{
    $key = getenv(QD_ROUTER_KEY_VARIABLE);
    return is_string($key) ? $key : '';
}

function qd_router_cookie_name(int $port): string
{
    return 'qd_acceso_' . $port;
}

/** What the cookie holds: bound to the key and the port, and no way back to the key. */
function qd_router_cookie_value(string $key, int $port): string
{
    return hash_hmac('sha256', 'cookie:' . $port, $key);
}

/**
 * The answer to the launcher's challenge: bound to the port and to the address the request came
 * from, so no listener on another port, nor one on the other loopback address, can relay it.
 */
function qd_router_proof(string $key, string $challenge, int $port, string $clientAddress): string
{
    return hash_hmac('sha256', $challenge . ':' . $port . ':' . $clientAddress, $key);
}

/**
 * Whether this half of the pair may admit the key or the cookie: it is the twin itself, or has
 * no twin, or its twin on $twinAddress at this port proves the key for a fresh challenge (the
 * twin answers one request at a time: a busy twin costs this request its answer, within
 * QD_ROUTER_TWIN_SECONDS, never its safety). Whatever listens there instead proves nothing:
 * a relay of the challenge to this half would be answered for the wrong address.
 */
function qd_router_twin_proves_key(string $key, int $port, string $ownAddress, string $twinAddress): bool
{
    if ($twinAddress === '' || $twinAddress === $ownAddress) {
        return true;
    }
    $endpoint = (str_contains($twinAddress, ':') ? '[' . $twinAddress . ']' : $twinAddress) . ':' . $port;
    $socket = @stream_socket_client('tcp://' . $endpoint, $errorCode, $errorText, QD_ROUTER_TWIN_SECONDS);
    if ($socket === false) {
        return false;
    }
    $challenge = bin2hex(random_bytes(16));
    $deadline = microtime(true) + QD_ROUTER_TWIN_SECONDS;
    stream_set_timeout($socket, (int) ceil(QD_ROUTER_TWIN_SECONDS));
    fwrite($socket, "GET " . QD_ROUTER_OPEN_PATH . " HTTP/1.0\r\nHost: $endpoint\r\n"
        . "X-Quilvera-Challenge: $challenge\r\nConnection: close\r\n\r\n");
    $head = '';
    while (!str_contains($head, "\r\n\r\n") && strlen($head) < QD_ROUTER_TWIN_HEAD_LIMIT
        && microtime(true) < $deadline) {
        $chunk = fread($socket, 8192);
        if ($chunk === false || $chunk === '') {
            break;
        }
        $head .= $chunk;
    }
    fclose($socket);
    $end = strpos($head, "\r\n\r\n");
    if ($end === false || preg_match('/^X-Quilvera-Proof:[ \t]*([0-9a-f]{64})[ \t]*\r?$/mi', substr($head, 0, $end), $proof) !== 1) {
        return false;
    }
    return hash_equals(qd_router_proof($key, $challenge, $port, $twinAddress), strtolower($proof[1]));
}

/** The address of this server's twin, as the launcher named it; empty for a server without one. */
function qd_router_twin_address(): string
{
    $address = getenv(QD_ROUTER_TWIN_VARIABLE);
    return is_string($address) ? $address : '';
}

/** Whether a health request is the launcher's own: it proves the key for its challenge. */
function qd_router_is_launcher(string $key, string $challenge, mixed $given): bool
{
    return $key !== '' && is_string($given)
        && hash_equals(hash_hmac('sha256', 'integridad:' . $challenge, $key), strtolower(trim($given)));
}

/** The query part of a request target: after "?" and before "#". */
function qd_router_query(string $target): string
{
    $start = strpos($target, '?');
    if ($start === false) {
        return '';
    }
    $query = substr($target, $start + 1);
    return substr($query, 0, strcspn($query, '#'));
}

/** The key given in the query string, or null when there is none. */
function qd_router_key_in_query(string $query): ?string
{
    foreach (explode('&', $query) as $pair) {
        [$name, $value] = array_pad(explode('=', $pair, 2), 2, '');
        if (urldecode($name) === QD_ROUTER_KEY_PARAMETER) {
            return urldecode($value);
        }
    }
    return null;
}

/** The request target without the key: the same path (never a "//host" address) and the other parameters. */
function qd_router_target_without_key(string $target): string
{
    $path = '/' . ltrim(substr($target, 0, strcspn($target, '?#')), '/\\');
    $kept = array_filter(
        explode('&', qd_router_query($target)),
        static fn (string $pair): bool => $pair !== ''
            && urldecode(explode('=', $pair, 2)[0]) !== QD_ROUTER_KEY_PARAMETER,
    );
    return $kept === [] ? $path : $path . '?' . implode('&', $kept);
}

function qd_router_has_cookie(string $key, int $port): bool
{
    $given = $_COOKIE[qd_router_cookie_name($port)] ?? null;
    return $key !== '' && is_string($given) && hash_equals(qd_router_cookie_value($key, $port), $given);
}

/** Trades a key in the address for the cookie and sends the browser on without the key. */
function qd_router_admit_with_key(string $key, int $port, string $target): bool
{
    header('Cache-Control: no-store');
    setcookie(qd_router_cookie_name($port), qd_router_cookie_value($key, $port), [
        'path' => '/',
        'httponly' => true,
        'samesite' => 'Strict',
    ]);
    header('Location: ' . qd_router_target_without_key($target), true, 303);
    return true;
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

$qdKey = qd_router_access_key();
$qdHost = $_SERVER['HTTP_HOST'] ?? '';
if (!qd_router_is_local($_SERVER['REMOTE_ADDR'] ?? '', $qdHost, qd_router_own_host($qdKey))
    || qd_router_is_cross_origin(
        $_SERVER['REQUEST_METHOD'] ?? 'GET',
        $_SERVER['HTTP_SEC_FETCH_SITE'] ?? null,
        $_SERVER['HTTP_ORIGIN'] ?? null,
        $qdHost,
    )) {
    return qd_router_refuse(403, 'Acceso local requerido', true);
}
$qdPort = (int) ($_SERVER['SERVER_PORT'] ?? 0);
$qdChallenge = $_SERVER['HTTP_X_QUILVERA_CHALLENGE'] ?? '';
if ($qdKey !== '' && is_string($qdChallenge) && preg_match(QD_ROUTER_CHALLENGE_PATTERN, $qdChallenge) === 1) {
    header('X-Quilvera-Proof: ' . qd_router_proof($qdKey, $qdChallenge, $qdPort, $_SERVER['REMOTE_ADDR'] ?? ''));
    if (qd_router_is_launcher($qdKey, $qdChallenge, $_SERVER['HTTP_X_QUILVERA_LAUNCHER'] ?? null)) {
        define('QD_LAUNCHER_REQUEST', true);
    }
}
$qdTarget = $_SERVER['REQUEST_URI'] ?? '/';
$qdPath = qd_router_path($qdTarget);
if ($qdPath !== QD_ROUTER_OPEN_PATH) {
    $qdGivenKey = qd_router_key_in_query(qd_router_query($qdTarget));
    $qdKeyGiven = $qdGivenKey !== null && $qdKey !== '' && hash_equals($qdKey, $qdGivenKey);
    if (!$qdKeyGiven && !qd_router_has_cookie($qdKey, $qdPort)) {
        return qd_router_refuse(403, 'Acceso local requerido', true);
    }
    if (!qd_router_twin_proves_key($qdKey, $qdPort, $_SERVER['SERVER_NAME'] ?? '', qd_router_twin_address())) {
        return qd_router_refuse(403, 'Acceso local requerido', true);
    }
    if ($qdKeyGiven) {
        return qd_router_admit_with_key($qdKey, $qdPort, $qdTarget);
    }
}
if (qd_router_is_forbidden($qdPath)) {
    return qd_router_refuse(404, 'No disponible', false);
}
// The rules judge what the server would serve under the typed name too: on Windows
// "/BOOTST~1.PHP" is bootstrap.php.
$qdResolved = qd_router_resolve($qdPath);
if ($qdResolved !== null && qd_router_is_forbidden($qdResolved['path'])) {
    return qd_router_refuse(404, 'No disponible', false);
}
if ($qdResolved !== null && $qdResolved['isFile']) {
    return false;
}
require __DIR__ . '/index.php';
return true;
