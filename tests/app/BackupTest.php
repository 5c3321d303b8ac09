<?php
declare(strict_types=1);

/** Backups made on the command line with backup.php. */
final class BackupTest extends AppTestCase
{
    private const ARCHIVE_NAME = '/^QuilveraDo_\d{8}_\d{6}(_[0-9A-F]{4})?\.zip$/';

    private string $app;

    protected function setUp(): void
    {
        parent::setUp();
        $this->app = $this->sandbox->copyOfApp();
    }

    public function testArchiveUnzipsAndHoldsAConsistentDatabaseAndTheUserFolders(): void
    {
        $files = [
            'secure/XAXX010101000/csd.key' => $this->sandbox->path('secure', 'XAXX010101000', 'csd.key'),
            'documents/XAXX010101000/2026/Facturas/A1B2.xml' => $this->sandbox->path('Documents', 'Quilvera Do', 'XAXX010101000', '2026', 'Facturas', 'A1B2.xml'),
            'documents/Respaldos/Instalador_Pre_v1.26.6_20260101-000000.zip' => $this->sandbox->path('Documents', 'Quilvera Do', 'Respaldos', 'Instalador_Pre_v1.26.6_20260101-000000.zip'),
            'storage/.htaccess' => $this->app . '/storage/.htaccess',
            'storage/plantilla de correo.txt' => $this->app . '/storage/plantilla de correo.txt',
        ];
        foreach ($files as $entry => $file) {
            if (!is_file($file)) {
                $this->sandbox->write($file, "contenido de $entry");
            }
        }
        $this->sandbox->write($this->app . '/storage/temp/borrador.tmp', 'temporal');
        $writerKeptOpenDuringTheBackup = $this->databaseWithRowOnlyInTheWal();

        $result = $this->runBackup();

        self::assertSame(0, $result['exit'], $result['stderr']);
        $archive = rtrim($result['stdout'], "\n");
        self::assertSame($this->sandbox->backupDir(), dirname($archive));
        self::assertMatchesRegularExpression(self::ARCHIVE_NAME, basename($archive));
        [$testExit] = self::command(['unzip', '-tq', $archive]);
        self::assertSame(0, $testExit);

        $extracted = $this->sandbox->path('extraido');
        self::command(['unzip', '-q', $archive, '-d', $extracted]);
        foreach ($files as $entry => $file) {
            self::assertFileEquals($file, "$extracted/$entry", $entry);
        }
        self::assertDirectoryDoesNotExist("$extracted/storage/temp");
        [, $answer] = self::command(['sqlite3', "$extracted/data/quilvera_do.sqlite",
            'PRAGMA integrity_check; SELECT MAX(version) FROM schema_migrations; SELECT texto FROM notas;']);
        self::assertSame("ok\n1232\nescrita en el WAL\n", $answer);
        $manifest = json_decode((string) file_get_contents("$extracted/manifest.json"), true);
        self::assertSame(['quilvera-do', '1.26.6', 1232], [$manifest['app'], $manifest['version'], $manifest['schema']]);
    }

    /**
     * A link (on Windows also a junction) inside storage, secure or the documents folder is left
     * out: a file outside the user's folders never enters the archive, and a link to a folder
     * above never makes the walk go round.
     */
    public function testLinksInsideTheUserFoldersAreLeftOutOfTheArchive(): void
    {
        $outside = $this->sandbox->path('fuera de los datos');
        $documents = $this->sandbox->path('Documents', 'Quilvera Do');
        $secure = $this->sandbox->path('secure');
        $storage = $this->app . '/storage';
        $this->sandbox->write("$outside/ajeno.txt", 'de otro programa');
        $this->sandbox->write("$documents/XAXX010101000/factura.xml", '<cfdi/>');
        $this->sandbox->write("$secure/licencia.lic", 'QD-2025');
        $this->sandbox->write("$storage/plantilla.txt", 'propia');
        $links = [
            "$storage/enlace ajeno.txt" => "$outside/ajeno.txt",
            "$secure/enlace ajeno" => $outside,
            "$documents/XAXX010101000/enlace arriba" => $documents,
            "$storage/enlace arriba" => $storage,
        ];
        foreach ($links as $link => $target) {
            self::assertTrue(symlink($target, $link), $link);
        }

        $result = $this->runBackup();

        self::assertSame(0, $result['exit'], $result['stderr']);
        [$listExit, $listing] = self::command(['unzip', '-Z1', rtrim($result['stdout'], "\n")]);
        self::assertSame(0, $listExit);
        $names = explode("\n", trim($listing));
        foreach (['storage/plantilla.txt', 'secure/licencia.lic', 'documents/XAXX010101000/factura.xml'] as $own) {
            self::assertContains($own, $names);
        }
        self::assertSame([], array_values(array_filter($names, fn (string $name): bool => str_contains($name, 'enlace'))));
    }

    public function testNameTakenInTheSameSecondGetsAHexSuffix(): void
    {
        $clock = new DateTimeImmutable('now', new DateTimeZone('America/Mexico_City'));
        // Every name the run could choose in the next seconds is already taken: seven, as many
        // as the eight archives kept leave room for (the exact second is proven below).
        $covered = 7;
        for ($second = 0; $second < $covered; $second++) {
            $name = 'QuilveraDo_' . $clock->modify("+$second seconds")->format('Ymd_His') . '.zip';
            $this->sandbox->write($this->sandbox->backupDir() . "/$name", 'anterior');
        }

        $result = $this->runBackup();

        self::assertLessThan($covered - 1, time() - $clock->getTimestamp(), 'the run outlasted the names taken');
        self::assertSame(0, $result['exit'], $result['stderr']);
        self::assertMatchesRegularExpression('/_[0-9A-F]{4}\.zip$/', rtrim($result['stdout']));
        self::assertCount($covered + 1, $this->sandbox->backupNames());
    }

    public function testTheSecondsNameTakenGetsASuffixAndAFreeOneNone(): void
    {
        require_once dirname(__DIR__, 2) . '/app/config.php';
        require_once dirname(__DIR__, 2) . '/app/lib.php';
        $zone = date_default_timezone_get();
        date_default_timezone_set('UTC');
        try {
            $dir = $this->sandbox->backupDir();
            $this->sandbox->write("$dir/QuilveraDo_20260214_093006.zip", 'anterior');
            $taken = qd_new_backup_path($dir, 1_771_061_406);  // 2026-02-14 09:30:06 UTC
            self::assertMatchesRegularExpression('/QuilveraDo_20260214_093006_[0-9A-F]{4}\.zip$/', $taken);
            self::assertStringStartsWith($dir, $taken);
            self::assertStringEndsWith('QuilveraDo_20260214_093007.zip', qd_new_backup_path($dir, 1_771_061_407));
        } finally {
            date_default_timezone_set($zone);
        }
    }

    public function testOnlyTheEightNewestOfOurArchivesAreKept(): void
    {
        $others = ['Instalador_Pre_v1.26.6_20200101-000000.zip', 'QuilveraDo_copia.zip', 'notas.txt'];
        for ($i = 0; $i < 10; $i++) {
            $this->sandbox->write($this->sandbox->backupDir() . sprintf('/QuilveraDo_20200101_0000%02d.zip', $i), 'viejo');
        }
        foreach ($others as $name) {
            $this->sandbox->write($this->sandbox->backupDir() . "/$name", 'ajeno');
        }

        $result = $this->runBackup();

        self::assertSame(0, $result['exit'], $result['stderr']);
        $ours = array_values(preg_grep(self::ARCHIVE_NAME, scandir($this->sandbox->backupDir())));
        $kept = ['QuilveraDo_20200101_000003.zip', 'QuilveraDo_20200101_000004.zip', 'QuilveraDo_20200101_000005.zip',
            'QuilveraDo_20200101_000006.zip', 'QuilveraDo_20200101_000007.zip', 'QuilveraDo_20200101_000008.zip',
            'QuilveraDo_20200101_000009.zip', basename(rtrim($result['stdout']))];
        self::assertSame($kept, $ours);
        foreach ($others as $name) {
            self::assertFileExists($this->sandbox->backupDir() . "/$name");
        }
    }

    public function testUnusableBackupFolderGivesAClearErrorAndLosesNothing(): void
    {
        $this->sandbox->write($this->sandbox->path('archivo'), 'no es carpeta');
        $documents = $this->sandbox->path('archivo', 'Quilvera Do');

        $result = $this->runBackup(['QUILVERA_DO_DOCUMENTS' => $documents]);

        self::assertSame(1, $result['exit']);
        self::assertStringContainsString('No se pudo crear la carpeta ' . $documents . ' Respaldos', $result['stderr']);
        $db = $this->openDatabase();
        self::assertSame('ok', $db->query('PRAGMA integrity_check')->fetchColumn());
        $attempt = $db->query('SELECT status, message FROM app_backups')->fetchAll(PDO::FETCH_ASSOC);
        self::assertCount(1, $attempt);
        self::assertSame('fallido', $attempt[0]['status']);
        self::assertStringContainsString('No se pudo crear la carpeta', $attempt[0]['message']);
    }

    public function testOverTheWebItAnswers404EvenWithoutTheRouter(): void
    {
        $response = $this->startServer(appDir: $this->app, withRouter: false)->get('/backup.php');

        self::assertSame(404, $response->status);
        self::assertSame('No disponible', $response->body);
        self::assertSame([], $this->sandbox->backupNames());
    }

    /** @param array<string, string> $env */
    private function runBackup(array $env = []): array
    {
        return $this->runPhp([$this->app . '/backup.php'], array_merge($this->sandbox->locations(), $env));
    }

    /**
     * A committed row that sits only in the "-wal" file while this connection stays open,
     * so a plain copy of the database file would miss it.
     */
    private function databaseWithRowOnlyInTheWal(): PDO
    {
        $this->runPhp([$this->app . '/health.php'], $this->sandbox->locations());
        $db = $this->openDatabase();
        $db->exec('PRAGMA wal_autocheckpoint = 0');
        $db->exec('CREATE TABLE notas (texto TEXT)');
        $db->exec("INSERT INTO notas VALUES ('escrita en el WAL')");
        self::assertStringNotContainsString('escrita en el WAL', (string) file_get_contents($this->sandbox->dbPath()));
        return $db;
    }

    /**
     * @param list<string> $command
     * @return array{int, string}
     */
    private static function command(array $command): array
    {
        exec(implode(' ', array_map('escapeshellarg', $command)) . ' 2>&1', $output, $exit);
        return [$exit, $output === [] ? '' : implode("\n", $output) . "\n"];
    }
}
