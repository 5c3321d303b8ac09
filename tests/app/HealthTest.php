<?php
declare(strict_types=1);

final class HealthTest extends AppTestCase
{
    private const REPORT = '{"ok":true,"app":"quilvera-do","version":"1.26.6","database":"ok","schema":1232}';
    private const SCHEMA_LEVELS = [1150, 1160, 1170, 1194, 1195, 1210, 1230, 1232];

    private const SECURITY_HEADERS = [
        'X-Content-Type-Options' => 'nosniff',
        'X-Frame-Options' => 'DENY',
        'Referrer-Policy' => 'no-referrer',
        'Cross-Origin-Opener-Policy' => 'same-origin',
        'Cross-Origin-Resource-Policy' => 'same-origin',
        'Permissions-Policy' => 'geolocation=(self), camera=(), microphone=(), payment=(), usb=()',
        'Content-Security-Policy' => "default-src 'self'; base-uri 'none'; object-src 'none'; "
            . "frame-ancestors 'none'; form-action 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            . "img-src 'self' data: blob:; connect-src 'self' https://api.open-meteo.com",
    ];

    public function testFreshDataDirectoryGetsTheExactReportAndHeaders(): void
    {
        $response = $this->startServer()->get('/health.php');

        self::assertSame(200, $response->status);
        self::assertSame(self::REPORT, $response->body);
        self::assertSame('application/json; charset=utf-8', $response->header('Content-Type'));
        self::assertSame(['no-store'], $response->headers['cache-control']);
        foreach (self::SECURITY_HEADERS as $name => $value) {
            self::assertSame($value, $response->header($name), $name);
        }
        self::assertNull($response->header('X-Powered-By'));
    }

    /** @return array<string, array{array<string, string>}> what the request carries besides the access cookie */
    public static function strangersCookies(): array
    {
        return [
            'no session cookie' => [[]],
            'a session id nobody gave' => [['Cookie' => 'PHPSESSID=abcdefghijklmnopqrstuvwxyz']],
        ];
    }

    /** @dataProvider strangersCookies */
    public function testTheReportStartsNoSessionAndSetsNoCookie(array $headers): void
    {
        $server = $this->startServer();
        $sessions = $this->sandbox->path('sessions');

        $response = $server->getWithoutKey('/health.php', null, $headers);

        self::assertSame(self::REPORT, $response->body);
        self::assertArrayNotHasKey('set-cookie', $response->headers);
        self::assertSame([], array_values(array_diff(scandir($sessions), ['.', '..'])));
        // A page the user opens does keep its session there.
        $server->get('/');
        self::assertCount(1, array_diff(scandir($sessions), ['.', '..']));
    }

    public function testFreshDataDirectoryIsMigratedInWalMode(): void
    {
        $this->startServer()->get('/health.php');

        $db = $this->openDatabase();
        $rows = $db->query('SELECT version, description, applied_at FROM schema_migrations ORDER BY version')
            ->fetchAll(PDO::FETCH_ASSOC);
        self::assertSame(self::SCHEMA_LEVELS, array_map('intval', array_column($rows, 'version')));
        foreach ($rows as $row) {
            self::assertNotSame('', $row['description']);
            self::assertMatchesRegularExpression('/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/', $row['applied_at']);
        }
        self::assertSame('wal', $db->query('PRAGMA journal_mode')->fetchColumn());
    }

    /** @return array<string, array{list<int>}> levels recorded before the application first opens the database */
    public static function earlierSchemas(): array
    {
        return [
            'older version' => [[1150, 1160]],
            'almost current' => [[1150, 1160, 1170, 1194, 1195, 1210, 1230]],
            'already current' => [self::SCHEMA_LEVELS],
        ];
    }

    /** @dataProvider earlierSchemas */
    public function testExistingDatabaseIsCompletedWithoutTouchingRecordedLevels(array $levels): void
    {
        mkdir($this->sandbox->path('data'));
        $db = $this->openDatabase();
        $db->exec('CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at TEXT NOT NULL)');
        $db->exec('CREATE TABLE clientes (rfc TEXT PRIMARY KEY)');
        $db->exec("INSERT INTO clientes VALUES ('XAXX010101000')");
        $insert = $db->prepare("INSERT INTO schema_migrations VALUES (?, 'anterior', '2024-01-01 00:00:00')");
        foreach ($levels as $level) {
            $insert->execute([$level]);
        }
        $db = null;

        $server = $this->startServer();
        self::assertSame(self::REPORT, $server->get('/health.php')->body);
        self::assertSame(self::REPORT, $server->get('/health.php')->body);

        $db = $this->openDatabase();
        $recorded = $db->query('SELECT version FROM schema_migrations ORDER BY version')->fetchAll(PDO::FETCH_COLUMN);
        self::assertSame(self::SCHEMA_LEVELS, array_map('intval', $recorded));
        $kept = $db->query("SELECT COUNT(*) FROM schema_migrations WHERE description = 'anterior' AND applied_at = '2024-01-01 00:00:00'");
        self::assertSame(count($levels), (int) $kept->fetchColumn());
        self::assertSame('XAXX010101000', $db->query('SELECT rfc FROM clientes')->fetchColumn());
    }

    public function testHealthReportNeverRunsTheWeeklyBackup(): void
    {
        $server = $this->startServer();
        $server->get('/health.php');
        $server->get('/health.php');

        self::assertSame([], $this->sandbox->backupNames());
    }

    public function testCommandLineRunPrintsTheSameReport(): void
    {
        $result = $this->runPhp([QD_TEST_APP_DIR . '/health.php'], $this->sandbox->locations());

        self::assertSame(0, $result['exit'], $result['stderr']);
        self::assertSame(self::REPORT, $result['stdout']);
    }

    /** @return array<string, array{string}> */
    public static function pages(): array
    {
        return ['health report' => ['/health.php'], 'front page' => ['/']];
    }

    /** @dataProvider pages */
    public function testWithoutPdoSqliteEveryPageAnswers503(string $target): void
    {
        // -n loads no ini files, so none of Debian's shared extensions (pdo_sqlite included) is loaded.
        $response = $this->startServer(phpOptions: ['-n'])->get($target);

        self::assertSame(503, $response->status);
        self::assertStringStartsWith('text/html', (string) $response->header('Content-Type'));
        self::assertStringContainsString('pdo_sqlite', $response->body);
        self::assertStringContainsString('Ejecute de nuevo el instalador', $response->body);
        self::assertStringNotContainsString('"ok":true', $response->body);
        self::assertSame('DENY', $response->header('X-Frame-Options'));
        self::assertFileDoesNotExist($this->sandbox->dbPath());
    }

    /** @return array<string, array{string, string}> method that spoils the data, expected message */
    public static function brokenData(): array
    {
        return [
            'database fails its integrity check' => ['corruptOneTablePage', 'SQLite no superó quick_check'],
            'file is not a database' => ['replaceDatabaseWithText', 'not a database'],
            'data directory is a file' => ['putFileWhereDataDirectoryGoes', 'No se pudo crear la carpeta'],
        ];
    }

    /** @dataProvider brokenData */
    public function testBrokenDataAnswers500WithOneLogLineAndLosesNothing(string $spoil, string $message): void
    {
        $this->{$spoil}();
        $spoiled = $this->snapshotOfDataLocation();
        $server = $this->startServer();

        $response = $server->getAsLauncher();

        self::assertSame(500, $response->status);
        self::assertStringContainsString($message, $response->body);
        self::assertStringContainsString('Ejecute de nuevo el instalador actualizado', $response->body);
        self::assertStringNotContainsString('"ok":true', $response->body);
        $logLines = preg_grep('/Quilvéra Do: \S+Exception: .*' . preg_quote($message, '/') . '/', explode("\n", $server->log()));
        self::assertCount(1, $logLines, $server->log());
        self::assertSame($spoiled, $this->snapshotOfDataLocation());
    }

    public function testOnlyTheLaunchersOwnRequestRunsTheIntegrityCheck(): void
    {
        // A database whose damage only quick_check finds: every request that runs the check
        // answers 500, every other the plain report.
        $this->corruptOneTablePage();
        $server = $this->startServer();
        $challenge = str_repeat('ab', 16);
        $anyoneElse = [
            'nothing' => [],
            'a challenge alone' => ['X-Quilvera-Challenge' => $challenge],
            'the launcher header without a challenge' => [
                'X-Quilvera-Launcher' => hash_hmac('sha256', 'integridad:', $this->sandbox->accessKey)],
            'a proof under another key' => ['X-Quilvera-Challenge' => $challenge,
                'X-Quilvera-Launcher' => hash_hmac('sha256', 'integridad:' . $challenge, str_repeat('0', 64))],
            'the proof of another challenge' => ['X-Quilvera-Challenge' => $challenge,
                'X-Quilvera-Launcher' => hash_hmac('sha256', 'integridad:' . strrev($challenge), $this->sandbox->accessKey)],
            'the proof one digit short' => ['X-Quilvera-Challenge' => $challenge,
                'X-Quilvera-Launcher' => substr(hash_hmac('sha256', 'integridad:' . $challenge, $this->sandbox->accessKey), 0, -1)],
        ];
        foreach ($anyoneElse as $what => $headers) {
            $response = $server->getWithoutKey('/health.php', null, $headers);
            self::assertSame(200, $response->status, $what);
            self::assertSame(self::REPORT, $response->body, $what);
        }
        self::assertSame(self::REPORT, $server->get('/health.php')->body, 'the user\'s own browser');

        self::assertSame(500, $server->getAsLauncher()->status);
        self::assertSame(500, $server->getAsLauncher()->status, 'a failed check is not taken as done');
    }

    public function testTheIntegrityCheckRunsOncePerServer(): void
    {
        $this->runPhp([QD_TEST_APP_DIR . '/health.php'], $this->sandbox->locations());
        $server = $this->startServer();
        self::assertSame(self::REPORT, $server->getAsLauncher()->body);

        $this->corruptOneTablePage();
        // Checked already: the next launch's probe costs this server no second reading.
        self::assertSame(self::REPORT, $server->getAsLauncher()->body);
        // A new server (a new key) checks again.
        $next = $this->startServer(env: ['QUILVERA_DO_ACCESS_KEY' => bin2hex(random_bytes(32))]);
        self::assertSame(500, $next->getAsLauncher()->status);
    }

    private function corruptOneTablePage(): void
    {
        $this->runPhp([QD_TEST_APP_DIR . '/health.php'], $this->sandbox->locations());
        $db = $this->openDatabase();
        $db->exec('CREATE TABLE relleno (id INTEGER PRIMARY KEY, texto TEXT)');
        $db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
            INSERT INTO relleno (texto) SELECT printf('%.200c', 'x') FROM n");
        $pageSize = (int) $db->query('PRAGMA page_size')->fetchColumn();
        $db = null;
        // The last page belongs to the filler table: quick_check finds its broken header,
        // yet the database still opens and its schema reads fine.
        $file = fopen($this->sandbox->dbPath(), 'r+b');
        fseek($file, filesize($this->sandbox->dbPath()) - $pageSize);
        fwrite($file, "\xFF\xFF\xFF\xFF");
        fclose($file);
    }

    private function replaceDatabaseWithText(): void
    {
        $this->sandbox->write($this->sandbox->dbPath(), str_repeat('no es una base de datos ', 400));
    }

    private function putFileWhereDataDirectoryGoes(): void
    {
        $this->sandbox->write($this->sandbox->path('data'), 'archivo');
    }

    /** @return array<string, string> hash of every file in the data location */
    private function snapshotOfDataLocation(): array
    {
        $data = $this->sandbox->path('data');
        if (is_file($data)) {
            return ['data' => md5_file($data)];
        }
        $hashes = [];
        foreach (glob($data . '/*') as $file) {
            $hashes[basename($file)] = md5_file($file);
        }
        return $hashes;
    }
}
