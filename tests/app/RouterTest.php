<?php
declare(strict_types=1);

final class RouterTest extends AppTestCase
{
    /** @return array<string, array{string|null, bool}> Host header (null: none), admitted */
    public static function hostHeaders(): array
    {
        return [
            'own name with port' => ['{own}:{port}', true],
            'own name without port' => ['{own}', true],
            'own name in capitals' => ['QUILVERA-5895129CF6A0E5D7A71A74E2E8D742E0.LOCALHOST:{port}', true],
            'another name under localhost' => ['quilvera-5895129cf6a0e5d7a71a74e2e8d742e1.localhost:{port}', false],
            'a name inside the own name' => ['x.{own}:{port}', false],
            'own name with trailing dot' => ['{own}.:{port}', false],
            'own name without its last letter' => ['quilvera-5895129cf6a0e5d7a71a74e2e8d742e0.localhos:{port}', false],
            'address with port' => ['127.0.0.1:{port}', true],
            'address without port' => ['127.0.0.1', true],
            'localhost with port' => ['localhost:{port}', true],
            'localhost in capitals' => ['LocalHost:{port}', true],
            'bracketed IPv6 with port' => ['[::1]:{port}', true],
            'bracketed IPv6 without port' => ['[::1]', true],
            'another name' => ['example.com', false],
            'name that starts like loopback' => ['127.0.0.1.example.com:{port}', false],
            'localhost with trailing dot' => ['localhost.:{port}', false],
            'other loopback address' => ['127.0.0.2:{port}', false],
            'empty Host' => ['', false],
            'no Host header' => [null, false],
        ];
    }

    /** @dataProvider hostHeaders */
    public function testOnlyLocalHostNamesAreAdmitted(?string $host, bool $admitted): void
    {
        $server = $this->startServer(env: ['QUILVERA_DO_ACCESS_KEY' => self::KNOWN_KEY]);
        $response = $host === null
            ? $server->getWithoutHost('/')
            : $server->get('/', str_replace(['{own}', '{port}'], [self::KNOWN_KEY_HOST, (string) $server->port], $host));

        if ($admitted) {
            self::assertFrontPage($response);
        } else {
            self::assertLocalAccessRequired($response);
        }
    }

    public function testClientOnAnotherAddressIsRefusedEvenWithLocalHost(): void
    {
        if (!AppServer::canListenOn('127.0.0.2')) {
            self::markTestSkipped('this machine cannot use 127.0.0.2 as a source address');
        }
        $server = $this->startServer();
        // 127.0.0.2 is loopback on Linux, but the application admits exactly 127.0.0.1 and ::1.
        $response = RawHttp::request('GET', '127.0.0.1', $server->port, '/health.php', '127.0.0.1', [], '127.0.0.2');

        self::assertLocalAccessRequired($response);
        self::assertFileDoesNotExist($this->sandbox->dbPath(), 'a refused request must not reach the application');
    }

    /** @return array<string, array{string, bool}> the client's address as the server gives it, admitted */
    public static function clientAddresses(): array
    {
        return [
            'IPv4 loopback' => ['127.0.0.1', true],
            'IPv6 loopback' => ['::1', true],
            'another loopback address' => ['127.0.0.2', false],
            'the last loopback address' => ['127.255.255.254', false],
            'an address that starts like ours' => ['127.0.0.10', false],
            'the local network' => ['192.168.1.20', false],
            'no address' => ['', false],
        ];
    }

    /**
     * Every address is presented on every machine: a router of the test's sets the client's
     * address the server saw to the case's, then hands the request to the application's
     * router, which the real server runs as it runs it for the launcher.
     *
     * @dataProvider clientAddresses
     */
    public function testOnlyTheTwoLoopbackAddressesAreLocalClients(string $client, bool $admitted): void
    {
        $router = $this->sandbox->path('cliente.php');
        $this->sandbox->write($router, '<?php
            $_SERVER["REMOTE_ADDR"] = (string) getenv("QD_TEST_CLIENT_ADDRESS");
            return require ' . var_export(QD_TEST_APP_DIR . DIRECTORY_SEPARATOR . 'router.php', true) . ';
        ');
        $server = $this->startServer(env: ['QD_TEST_CLIENT_ADDRESS' => $client], router: $router);

        $response = $server->getWithoutKey('/health.php', '127.0.0.1:' . $server->port);

        if ($admitted) {
            self::assertSame(200, $response->status);
            self::assertStringContainsString('"ok":true', $response->body);
        } else {
            self::assertLocalAccessRequired($response);
            self::assertFileDoesNotExist($this->sandbox->dbPath(), 'a refused request must not reach the application');
        }
    }

    public function testIpv6LoopbackClientIsAdmitted(): void
    {
        if (!AppServer::canListenOn('::1')) {
            self::markTestSkipped('this machine has no IPv6 loopback');
        }
        $server = $this->startServer(address: '::1');

        self::assertFrontPage($server->get('/'));
        self::assertSame(200, $server->get('/health.php', 'localhost:' . $server->port)->status);
    }

    /** @return array<string, array{string}> */
    public static function unavailableTargets(): array
    {
        return [
            'data directory' => ['/data/'],
            'data rule file' => ['/data/.htaccess'],
            'data in capitals' => ['/DATA/.htaccess'],
            'data, percent-encoded letter' => ['/%64ata/.htaccess'],
            'data behind a double slash' => ['//data/.htaccess'],
            'storage, mixed case' => ['/Storage/x'],
            'secure' => ['/secure/master.key'],
            'vendor' => ['/vendor/qrcode.php'],
            'git' => ['/.git/config'],
            'database file' => ['/quilvera_do.sqlite'],
            'WAL file in capitals' => ['/x/quilvera_do.SQLITE-WAL'],
            'shared-memory file' => ['/quilvera_do.sqlite-shm'],
            'zip, mixed case' => ['/assets/Respaldo.Zip'],
            'other private endings' => ['/a.db'],
            'log' => ['/php.log'],
            'ini' => ['/php.ini'],
            'env' => ['/.env'],
            'pem' => ['/cacert.pem'],
            'backup copy' => ['/index.php.bak'],
            'encoded backslash' => ['/assets%5Capp.css'],
            'encoded NUL' => ['/index.php%00'],
            'internal file' => ['/config.php'],
            'internal file in capitals' => ['/LIB.PHP'],
            'internal file name in another directory' => ['/assets/config.php'],
            'internal file with trailing slash' => ['/lib.php/'],
            'bootstrap' => ['/bootstrap.php'],
            'page frame' => ['/partials.php'],
            'command-line backup' => ['/backup.php'],
            'internal name of a file this tree lacks' => ['/fiscal_engine.php'],
            'the router itself' => ['/router.php'],
            'the router in capitals, elsewhere' => ['/assets/ROUTER.PHP'],
            'trailing dot' => ['/config.php.'],
            'trailing dot on a public page' => ['/index.php.'],
            'trailing encoded space' => ['/config.php%20'],
            'directory with trailing dot' => ['/assets./app.css'],
            'alternate data stream' => ['/config.php::$DATA'],
            'encoded colon' => ['/index.php%3A%3A$DATA'],
        ];
    }

    /** @dataProvider unavailableTargets */
    public function testPrivateAndInternalPathsAreUnavailable(string $target): void
    {
        $server = $this->startServer();
        self::assertRefusedAsUnavailable($server->get($target));
        self::assertStringNotContainsString('Cannot redeclare', $server->log());
    }

    /** @return array<string, array{string, string, string}> link inside the tree, what it leads to, target */
    public static function aliasesOfPrivateFiles(): array
    {
        // On Windows every long name has a short 8.3 alias; links stand in for them here.
        return [
            'short name of an internal file' => ['BOOTST~1.PHP', 'bootstrap.php', '/BOOTST~1.PHP'],
            'short name of an internal file, another directory' => ['assets/CONFIG~1.PHP', '../config.php', '/assets/CONFIG~1.PHP'],
            'short name of a private directory' => ['DATA~1', 'data', '/DATA~1/.htaccess'],
            'short name of a file with a private ending' => ['RESPAL~1', 'respaldo.zip', '/RESPAL~1'],
        ];
    }

    /** @dataProvider aliasesOfPrivateFiles */
    public function testAnAliasOfAPrivateOrInternalFileIsUnavailable(string $link, string $leadsTo, string $target): void
    {
        $app = $this->sandbox->copyOfApp();
        $this->sandbox->write("$app/respaldo.zip", 'respaldo');
        symlink($leadsTo, "$app/$link");

        $response = $this->startServer($app)->get($target);

        self::assertRefusedAsUnavailable($response);
    }

    public function testAnAliasOfAPublicFileIsStillSent(): void
    {
        $app = $this->sandbox->copyOfApp();
        symlink('app.css', "$app/assets/APP~1.CSS");

        $response = $this->startServer($app)->get('/assets/APP~1.CSS');

        self::assertSame(200, $response->status);
        self::assertSame(file_get_contents(QD_TEST_APP_DIR . '/assets/app.css'), $response->body);
    }

    /** @return array<string, array{string}> */
    public static function frontPageTargets(): array
    {
        return [
            'root' => ['/'],
            'root with query' => ['/?x=1'],
            'directory' => ['/assets/'],
            'directory without slash' => ['/assets'],
            'no such file' => ['/facturas/nueva'],
            'dot segments inside the tree' => ['/assets/../'],
            'leaving the tree' => ['/../../../../etc/hostname'],
            'query hiding a private path' => ['/?/data/.htaccess'],
        ];
    }

    /** @dataProvider frontPageTargets */
    public function testEverythingElseGetsTheFrontPage(string $target): void
    {
        self::assertFrontPage($this->startServer()->get($target));
    }

    /** @return array<string, array{string, string}> */
    public static function staticFiles(): array
    {
        return [
            'style sheet' => ['/assets/app.css', 'assets/app.css'],
            'web app manifest' => ['/manifest.webmanifest', 'manifest.webmanifest'],
            'icon with a space in its name' => ['/assets/Quilvera%20Do.ico', 'assets/Quilvera Do.ico'],
            'style sheet via dot segment' => ['/assets/./app.css', 'assets/app.css'],
        ];
    }

    /** @dataProvider staticFiles */
    public function testStaticFilesAreSentUnchanged(string $target, string $file): void
    {
        $response = $this->startServer()->get($target);

        self::assertSame(200, $response->status);
        self::assertSame(file_get_contents(QD_TEST_APP_DIR . '/' . $file), $response->body);
        self::assertNull($response->header('Content-Security-Policy'), 'static files carry no page headers');
    }

    /** @return array<string, array{string, string}> target, file whose content must come back */
    public static function decodedNames(): array
    {
        return [
            'encoded spaces' => ['/assets/Hoja%20de%20prueba.txt', 'Hoja de prueba.txt'],
            'literal plus' => ['/assets/uno+dos.txt', 'uno+dos.txt'],
            'encoded plus' => ['/assets/uno%2Bdos.txt', 'uno+dos.txt'],
            'encoded accent' => ['/assets/a%C3%B1o.txt', 'año.txt'],
        ];
    }

    /** @dataProvider decodedNames */
    public function testPathsArePercentDecodedAndPlusStaysPlus(string $target, string $file): void
    {
        $app = $this->sandbox->copyOfApp();
        foreach (['Hoja de prueba.txt', 'uno+dos.txt', 'uno dos.txt', 'año.txt'] as $name) {
            $this->sandbox->write("$app/assets/$name", "contenido de $name");
        }

        $response = $this->startServer($app)->get($target);

        self::assertSame(200, $response->status);
        self::assertSame("contenido de $file", $response->body);
    }

    /** @return array<string, array{string}> */
    public static function filesOutsideTheTree(): array
    {
        return [
            'link to a file outside' => ['/assets/enlace.txt'],
            'sibling directory sharing the prefix' => ['/../app-vecina/secreto.txt'],
        ];
    }

    /** @dataProvider filesOutsideTheTree */
    public function testFilesOutsideTheTreeAreNeverSent(string $target): void
    {
        $app = $this->sandbox->copyOfApp();
        $this->sandbox->write($this->sandbox->path('app-vecina', 'secreto.txt'), 'secreto');
        symlink($this->sandbox->path('app-vecina', 'secreto.txt'), "$app/assets/enlace.txt");

        $response = $this->startServer($app)->get($target);

        self::assertFrontPage($response);
        self::assertStringNotContainsString('secreto', $response->body);
    }
}
