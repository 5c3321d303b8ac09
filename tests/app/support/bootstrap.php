<?php
declare(strict_types=1);

define('QD_TEST_APP_DIR', dirname(__DIR__, 3) . DIRECTORY_SEPARATOR . 'app');

require __DIR__ . '/HttpResponse.php';
require __DIR__ . '/RawHttp.php';
require __DIR__ . '/Sandbox.php';
require __DIR__ . '/AppServer.php';
require __DIR__ . '/AppTestCase.php';
