<?php
declare(strict_types=1);

use PHPUnit\Framework\TestCase;

abstract class AppTestCase extends TestCase
{
    /**
     * A key, and the host name that the launcher derives from it for the same server (the
     * launcher's tests hold the same pair).
     */
    protected const KNOWN_KEY = '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef';
    protected const KNOWN_KEY_HOST = 'quilvera-5895129cf6a0e5d7a71a74e2e8d742e0.localhost';

    protected Sandbox $sandbox;

    /** @var list<AppServer> */
    private array $servers = [];

    protected function setUp(): void
    {
        $this->sandbox = new Sandbox();
    }

    protected function tearDown(): void
    {
        foreach ($this->servers as $server) {
            $server->stop();
        }
        $this->servers = [];
        $this->sandbox->remove();
    }

    /**
     * The application served as the launcher serves it, with the four location variables
     * pointing into this test's sandbox.
     *
     * @param array<string, string> $env replaces the default location variables of the same name
     * @param list<string> $phpOptions
     * @param string|null $router a router script of the test's in place of the application's
     */
    protected function startServer(
        ?string $appDir = null,
        array $env = [],
        array $phpOptions = [],
        string $address = '127.0.0.1',
        bool $withRouter = true,
        ?string $router = null,
        ?int $port = null,
    ): AppServer {
        $appDir ??= QD_TEST_APP_DIR;
        $router ??= $withRouter ? $appDir . DIRECTORY_SEPARATOR . 'router.php' : null;
        $server = AppServer::start(
            $this->sandbox,
            $appDir,
            $router,
            array_merge($this->sandbox->locations(), $env),
            $phpOptions,
            $address,
            $port,
        );
        $this->servers[] = $server;
        return $server;
    }

    /**
     * Runs the command-line interpreter with exactly the given environment.
     *
     * @param list<string> $arguments
     * @param array<string, string> $env
     * @return array{exit: int, stdout: string, stderr: string}
     */
    protected function runPhp(array $arguments, array $env): array
    {
        $stdout = $this->sandbox->path('cli-stdout.txt');
        $stderr = $this->sandbox->path('cli-stderr.txt');
        $process = proc_open(
            [PHP_BINARY, ...$arguments],
            [0 => ['file', '/dev/null', 'r'], 1 => ['file', $stdout, 'w'], 2 => ['file', $stderr, 'w']],
            $pipes,
            $this->sandbox->root,
            $env + ['PATH' => (string) getenv('PATH')],
        );
        $exit = proc_close($process);
        return ['exit' => $exit, 'stdout' => file_get_contents($stdout), 'stderr' => file_get_contents($stderr)];
    }

    protected function openDatabase(): PDO
    {
        $db = new PDO('sqlite:' . $this->sandbox->dbPath());
        $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
        return $db;
    }

    protected static function assertFrontPage(HttpResponse $response): void
    {
        self::assertSame(200, $response->status);
        self::assertStringContainsString('<h1>Quilvéra Do</h1>', $response->body);
        self::assertStringContainsString('Versión 1.26.6', $response->body);
    }

    protected static function assertRefusedAsUnavailable(HttpResponse $response): void
    {
        self::assertSame(404, $response->status);
        self::assertSame('No disponible', $response->body);
        self::assertSame('text/plain; charset=utf-8', $response->header('Content-Type'));
        self::assertNull($response->header('Cache-Control'));
        self::assertNull($response->header('Content-Security-Policy'));
    }

    protected static function assertLocalAccessRequired(HttpResponse $response): void
    {
        self::assertSame(403, $response->status);
        self::assertSame('Acceso local requerido', $response->body);
        self::assertSame('text/plain; charset=utf-8', $response->header('Content-Type'));
        self::assertSame('no-store', $response->header('Cache-Control'));
        self::assertNull($response->header('Content-Security-Policy'));
    }
}
