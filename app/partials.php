<?php
declare(strict_types=1);

/*
 * Page frame shared by the front page and the error pages.
 */

function qd_html(string $text): string
{
    return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
}

/** A whole HTML document; $body is already escaped markup. */
function qd_page(string $title, string $body): string
{
    $productName = qd_html(QD_PRODUCT_NAME);
    $title = qd_html($title);
    return <<<HTML
        <!DOCTYPE html>
        <html lang="es-MX">
        <head>
        <meta charset="utf-8">
        <meta name="viewport" content="width=device-width, initial-scale=1">
        <title>{$title}</title>
        <link rel="stylesheet" href="/assets/app.css">
        <link rel="icon" href="/assets/Quilvera%20Do.ico" sizes="any">
        <link rel="icon" href="/assets/icon-192.png" type="image/png" sizes="192x192">
        <link rel="manifest" href="/manifest.webmanifest">
        </head>
        <body>
        <header class="barra"><span class="marca">{$productName}</span></header>
        <main>
        {$body}
        </main>
        </body>
        </html>

        HTML;
}

/** Error page of a failed request: the HTTP status, or on the command line a plain message and exit status 1. */
function qd_fail(int $status, string $title, string $message, string $advice): never
{
    if (PHP_SAPI === 'cli') {
        fwrite(STDERR, $title . ': ' . $message . PHP_EOL . $advice . PHP_EOL);
        exit(1);
    }
    if (!headers_sent()) {
        http_response_code($status);
        header('Content-Type: text/html; charset=utf-8');
    }
    $body = '<section class="tarjeta aviso"><h1>' . qd_html($title) . '</h1>'
        . ($message === '' ? '' : '<p class="detalle">' . qd_html($message) . '</p>')
        . '<p>' . qd_html($advice) . '</p></section>';
    echo qd_page($title . ' · ' . QD_PRODUCT_NAME, $body);
    exit;
}
