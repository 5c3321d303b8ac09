<?php
declare(strict_types=1);

/** The front page and the common start that every page runs. */
final class PageTest extends AppTestCase
{
    public function testFrontPageShowsVersionDatabaseAndFolders(): void
    {
        $response = $this->startServer()->get('/');

        self::assertFrontPage($response);
        self::assertStringContainsString('La base de datos funciona correctamente.', $response->body);
        self::assertMatchesRegularExpression('#<dt>Versión del esquema</dt><dd>1232</dd>#', $response->body);
        foreach (['QUILVERA_DO_DATA_DIR', 'QUILVERA_DO_SECURE_DIR', 'QUILVERA_DO_DOCUMENTS'] as $variable) {
            self::assertStringContainsString(
                '<code>' . htmlspecialchars($this->sandbox->locations()[$variable]) . '</code>',
                $response->body,
            );
        }
        self::assertStringContainsString('<link rel="stylesheet" href="/assets/app.css">', $response->body);
        self::assertSame('DENY', $response->header('X-Frame-Options'));
        self::assertNull($response->header('X-Powered-By'));
    }

    public function testSessionCookieIsStrictAndHttpOnly(): void
    {
        $server = $this->startServer();
        $forged = 'elegidoporotro0123456789abcdef';

        $cookie = (string) $server->get('/', null, ['Cookie' => "PHPSESSID=$forged"])->header('Set-Cookie');

        self::assertMatchesRegularExpression('/^PHPSESSID=[A-Za-z0-9,-]+;/', $cookie);
        self::assertStringNotContainsString($forged, $cookie, 'strict mode must refuse an id the server never issued');
        self::assertStringContainsString('; HttpOnly', $cookie);
        self::assertStringContainsString('; SameSite=Strict', $cookie);
    }

    public function testMissingDataDirectoryIsCreatedWithParents(): void
    {
        $data = $this->sandbox->path('perfil', 'AppData', 'data');

        $this->startServer(env: ['QUILVERA_DO_DATA_DIR' => $data])->get('/health.php');

        self::assertFileExists($data . DIRECTORY_SEPARATOR . 'quilvera_do.sqlite');
    }

    public function testApplicationWritesNothingInsideItsOwnDirectory(): void
    {
        $before = self::treeListing(QD_TEST_APP_DIR);
        $server = $this->startServer();
        $server->get('/');
        $server->get('/health.php');

        self::assertSame($before, self::treeListing(QD_TEST_APP_DIR));
        self::assertNotSame([], $this->sandbox->backupNames(), 'the first page made its backup outside the tree');
    }

    public function testFatalErrorAnswers500WithOneLogLine(): void
    {
        $page = $this->sandbox->path('www', 'agota_memoria.php');
        $this->sandbox->write($page, '<?php
            require ' . var_export(QD_TEST_APP_DIR . '/bootstrap.php', true) . ';
            qd_common_start(false);
            ini_set("memory_limit", "16M");
            $block = str_repeat("x", 64 * 1024 * 1024);
        ');
        $server = $this->startServer(appDir: dirname($page), withRouter: false);

        $response = $server->get('/agota_memoria.php');

        self::assertSame(500, $response->status);
        self::assertStringContainsString('Allowed memory size', $response->body);
        self::assertStringContainsString('Ejecute de nuevo el instalador actualizado', $response->body);
        $ourLines = preg_grep('/Quilvéra Do: Error fatal: Allowed memory size .* en .*agota_memoria\.php:5$/', explode("\n", $server->log()));
        self::assertCount(1, $ourLines, $server->log());
    }

    /** @return array<string, string> every entry below $dir with its size and modification time */
    private static function treeListing(string $dir): array
    {
        $listing = [];
        $entries = new RecursiveIteratorIterator(
            new RecursiveDirectoryIterator($dir, FilesystemIterator::SKIP_DOTS),
            RecursiveIteratorIterator::SELF_FIRST,
        );
        foreach ($entries as $path => $entry) {
            $listing[$path] = $entry->getSize() . '@' . $entry->getMTime();
        }
        ksort($listing);
        return $listing;
    }
}
