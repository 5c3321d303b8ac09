<?php
declare(strict_types=1);

/*
 * Front page, also answered for every path that names no file of the tree.
 */

require_once __DIR__ . '/bootstrap.php';

$db = qd_common_start(true);
$schema = qd_schema_version($db);
$lastBackup = qd_last_successful_backup($db);

$locations = [
    'Carpeta de datos' => qd_data_dir(),
    'Carpeta segura' => qd_secure_dir(),
    'Carpeta de documentos' => qd_documents_root(),
    'Respaldos de la aplicación' => qd_backup_dir(),
];
$locationRows = '';
foreach ($locations as $label => $path) {
    $state = is_dir($path) ? '' : ' <span class="nota">(todavía no existe)</span>';
    $locationRows .= '<dt>' . qd_html($label) . '</dt><dd><code>' . qd_html($path) . '</code>' . $state . '</dd>';
}
$backupText = $lastBackup === null
    ? 'Todavía no hay respaldos de la aplicación.'
    : 'Último respaldo: ' . date('d/m/Y H:i', $lastBackup['started_at']) . ', ' . basename($lastBackup['archive']);

$body = '<section class="portada">'
    . '<h1>' . qd_html(QD_PRODUCT_NAME) . '</h1>'
    . '<p class="version">Versión ' . qd_html(QD_VERSION) . '</p>'
    . '</section>'
    . '<section class="tarjeta">'
    . '<h2>Estado</h2>'
    . '<p class="correcto">La base de datos funciona correctamente.</p>'
    . '<dl><dt>Versión del esquema</dt><dd>' . $schema . '</dd></dl>'
    . '<p>' . qd_html($backupText) . '</p>'
    . '</section>'
    . '<section class="tarjeta">'
    . '<h2>Dónde están sus archivos</h2>'
    . '<dl>' . $locationRows . '</dl>'
    . '</section>';

echo qd_page(QD_PRODUCT_NAME . ' ' . QD_VERSION, $body);
