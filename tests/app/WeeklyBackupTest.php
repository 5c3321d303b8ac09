<?php
declare(strict_types=1);

/** The automatic backup that ordinary pages make once a week. */
final class WeeklyBackupTest extends AppTestCase
{
    private const HOUR = 3600;
    private const DAY = 86400;

    /** @return array<string, array{list<array{int, string}>, bool}> earlier attempts (age in seconds, outcome), backup expected */
    public static function earlierAttempts(): array
    {
        return [
            'never backed up' => [[], true],
            'last good one eight days ago' => [[[8 * self::DAY, 'correcto']], true],
            'last good one exactly a week ago' => [[[7 * self::DAY, 'correcto']], true],
            'last good one six days ago' => [[[6 * self::DAY, 'correcto']], false],
            'failed an hour ago after an old good one' => [[[8 * self::DAY, 'correcto'], [self::HOUR, 'fallido']], false],
            'failed seven hours ago after an old good one' => [[[8 * self::DAY, 'correcto'], [7 * self::HOUR, 'fallido']], true],
            'another request is making it right now' => [[[8 * self::DAY, 'correcto'], [60, 'en curso']], false],
        ];
    }

    /** @return array<string, array{?int, ?int, bool}> last good start, last attempt, due (seconds before now) */
    public static function boundaries(): array
    {
        return [
            'no backup ever' => [null, null, true],
            'good one exactly a week ago' => [604800, 604800, true],
            'good one a week less a second ago' => [604799, 604799, false],
            'attempt exactly six hours ago' => [691200, 21600, true],
            'attempt six hours less a second ago' => [691200, 21599, false],
            'attempt but never a good one' => [null, 21599, false],
        ];
    }

    /**
     * The decision at its edges, with the time given: a page's own clock moves on between the
     * test's arrangement and the request, so only here can "a week" be told from "more".
     *
     * @dataProvider boundaries
     */
    public function testTheBackupIsDueFromTheSecondAWeekHasPassed(?int $successAge, ?int $attemptAge, bool $due): void
    {
        require_once dirname(__DIR__, 2) . '/app/config.php';
        require_once dirname(__DIR__, 2) . '/app/lib.php';
        $now = 1_771_061_406;  // 2026-02-14 09:30:06 UTC
        self::assertSame($due, qd_backup_due(
            $successAge === null ? null : $now - $successAge,
            $attemptAge === null ? null : $now - $attemptAge,
            $now
        ));
    }

    /** @dataProvider earlierAttempts */
    public function testFrontPageBacksUpWhenAWeekHasPassedAndNoAttemptIsRecent(array $attempts, bool $expected): void
    {
        $server = $this->startServer();
        $server->get('/health.php');
        $db = $this->openDatabase();
        $insert = $db->prepare('INSERT INTO app_backups (started_at, status) VALUES (?, ?)');
        foreach ($attempts as [$age, $status]) {
            $insert->execute([time() - $age, $status]);
        }

        self::assertFrontPage($server->get('/'));

        self::assertCount($expected ? 1 : 0, $this->sandbox->backupNames());
        $recorded = "SELECT archive FROM app_backups WHERE status = 'correcto' AND archive IS NOT NULL";
        $expectedArchives = $expected ? [$this->sandbox->backupDir() . DIRECTORY_SEPARATOR . $this->sandbox->backupNames()[0]] : [];
        self::assertSame($expectedArchives, $db->query($recorded)->fetchAll(PDO::FETCH_COLUMN));
    }

    public function testOnlyTheFirstOfSeveralPagesMakesTheBackup(): void
    {
        $server = $this->startServer();
        for ($i = 0; $i < 3; $i++) {
            self::assertFrontPage($server->get('/'));
        }

        self::assertCount(1, $this->sandbox->backupNames());
    }

    public function testHealthReportLeavesTheDueBackupToTheNextPage(): void
    {
        $server = $this->startServer();

        $server->get('/health.php');
        self::assertSame([], $this->sandbox->backupNames());

        $server->get('/');
        self::assertCount(1, $this->sandbox->backupNames());
    }

    public function testFailedBackupIsLoggedAndThePageStillAnswers(): void
    {
        $this->sandbox->write($this->sandbox->path('archivo'), 'no es carpeta');
        $server = $this->startServer(env: ['QUILVERA_DO_DOCUMENTS' => $this->sandbox->path('archivo', 'Quilvera Do')]);

        self::assertFrontPage($server->get('/'));
        self::assertFrontPage($server->get('/'));

        $failures = preg_grep('/Quilvéra Do: respaldo automático fallido: No se pudo crear la carpeta/', explode("\n", $server->log()));
        self::assertCount(1, $failures, 'the second page must not retry within six hours');
        $outcome = $this->openDatabase()->query('SELECT status FROM app_backups')->fetchAll(PDO::FETCH_COLUMN);
        self::assertSame(['fallido'], $outcome);
    }
}
