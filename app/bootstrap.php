<?php
declare(strict_types=1);

/*
 * Common start of every page: headers, error pages, session and database.
 */

require_once __DIR__ . '/config.php';
require_once __DIR__ . '/lib.php';
require_once __DIR__ . '/partials.php';

const QD_WEATHER_ORIGIN = 'https://api.open-meteo.com';

const QD_SECURITY_HEADERS = [
    'X-Content-Type-Options' => 'nosniff',
    'X-Frame-Options' => 'DENY',
    'Referrer-Policy' => 'no-referrer',
    'Cross-Origin-Opener-Policy' => 'same-origin',
    'Cross-Origin-Resource-Policy' => 'same-origin',
    'Permissions-Policy' => 'geolocation=(self), camera=(), microphone=(), payment=(), usb=()',
    'Content-Security-Policy' => "default-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; "
        . "form-action 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        . "connect-src 'self' " . QD_WEATHER_ORIGIN,
];

const QD_FATAL_ERRORS = E_ERROR | E_PARSE | E_CORE_ERROR | E_COMPILE_ERROR;

const QD_REINSTALL_ADVICE = 'Ejecute de nuevo el instalador actualizado de Quilvéra Do. Sus datos no se modifican.';

/**
 * Runs the common start and returns the open database. The automatic weekly backup runs only
 * for ordinary pages: the health report must stay fast. The session too is for pages: the
 * health report answers anyone on the machine, who must get neither a cookie nor a session
 * file per request.
 */
function qd_common_start(bool $runWeeklyBackup, bool $startSession = true): PDO
{
    qd_send_security_headers();
    qd_install_error_handlers();
    date_default_timezone_set(QD_TIMEZONE);
    if (!extension_loaded('pdo_sqlite')) {
        qd_fail(503, 'Falta un componente de PHP', 'La extensión pdo_sqlite no está cargada.',
            'Ejecute de nuevo el instalador de Quilvéra Do para reparar la instalación.');
    }
    qd_ensure_dir(qd_data_dir());
    if ($startSession && PHP_SAPI !== 'cli') {
        session_start([
            'use_only_cookies' => 1,
            'use_strict_mode' => 1,
            'use_trans_sid' => 0,
            'cookie_httponly' => 1,
            'cookie_samesite' => 'Strict',
        ]);
    }
    $db = qd_db();
    if ($runWeeklyBackup) {
        qd_run_weekly_backup($db);
    }
    return $db;
}

function qd_send_security_headers(): void
{
    if (headers_sent()) {
        return;
    }
    header_remove('X-Powered-By');
    foreach (QD_SECURITY_HEADERS as $name => $value) {
        header($name . ': ' . $value);
    }
}

function qd_install_error_handlers(): void
{
    set_exception_handler(static function (Throwable $e): void {
        qd_log_line(get_class($e) . ': ' . $e->getMessage() . ' en ' . $e->getFile() . ':' . $e->getLine());
        qd_fail(500, 'La aplicación encontró un error', $e->getMessage(), QD_REINSTALL_ADVICE);
    });
    register_shutdown_function(static function (): void {
        $error = error_get_last();
        if ($error === null || ($error['type'] & QD_FATAL_ERRORS) === 0) {
            return;
        }
        qd_log_line('Error fatal: ' . $error['message'] . ' en ' . $error['file'] . ':' . $error['line']);
        qd_fail(500, 'La aplicación encontró un error', $error['message'], QD_REINSTALL_ADVICE);
    });
}
