<?php
declare(strict_types=1);

/** Where the application keeps its data, from the launcher's variables or the legacy defaults. */
final class LocationsTest extends AppTestCase
{
    private const DS = DIRECTORY_SEPARATOR;

    /**
     * Environment given to the interpreter and the expected places; {root} is the legacy root
     * holding the tree in {root}/app.
     *
     * @return array<string, array{array<string, string>, array{string, string, string, string}}>
     */
    public static function environments(): array
    {
        $ds = self::DS;
        return [
            'launcher variables' => [
                ['QUILVERA_DO_DATA_DIR' => '/perfil/data', 'QUILVERA_DO_SECURE_DIR' => '/perfil/secure',
                    'QUILVERA_DO_DOCUMENTS' => '/docs/Quilvera Do'],
                ['/perfil/data', "/perfil/data{$ds}quilvera_do.sqlite", '/perfil/secure', '/docs/Quilvera Do'],
            ],
            'trailing backslash and slashes dropped' => [
                ['QUILVERA_DO_DATA_DIR' => '/perfil/data\\', 'QUILVERA_DO_SECURE_DIR' => '/perfil/secure/',
                    'QUILVERA_DO_DOCUMENTS' => '/docs/Quilvera Do\\//'],
                ['/perfil/data', "/perfil/data{$ds}quilvera_do.sqlite", '/perfil/secure', '/docs/Quilvera Do'],
            ],
            'empty variables count as absent' => [
                ['QUILVERA_DO_DATA_DIR' => '', 'QUILVERA_DO_SECURE_DIR' => '', 'QUILVERA_DO_DOCUMENTS' => '',
                    'USERPROFILE' => '/Users/ana'],
                ["{root}{$ds}app{$ds}data", "{root}{$ds}app{$ds}data{$ds}quilvera_do.sqlite", "{root}{$ds}secure",
                    "/Users/ana{$ds}Documents{$ds}Quilvera Do"],
            ],
            'documents under USERPROFILE before HOME' => [
                ['USERPROFILE' => '/Users/ana\\', 'HOME' => '/home/ana'],
                ["{root}{$ds}app{$ds}data", "{root}{$ds}app{$ds}data{$ds}quilvera_do.sqlite", "{root}{$ds}secure",
                    "/Users/ana{$ds}Documents{$ds}Quilvera Do"],
            ],
            'documents under HOME without USERPROFILE' => [
                ['HOME' => '/home/ana'],
                ["{root}{$ds}app{$ds}data", "{root}{$ds}app{$ds}data{$ds}quilvera_do.sqlite", "{root}{$ds}secure",
                    "/home/ana{$ds}Documents{$ds}Quilvera Do"],
            ],
            'documents beside the tree without any home' => [
                [],
                ["{root}{$ds}app{$ds}data", "{root}{$ds}app{$ds}data{$ds}quilvera_do.sqlite", "{root}{$ds}secure",
                    "{root}{$ds}Documents{$ds}Quilvera Do"],
            ],
        ];
    }

    /** @dataProvider environments */
    public function testLocationsFollowVariablesAndDefaults(array $env, array $expected): void
    {
        $root = $this->sandbox->path('Quilvera Do');
        $config = $root . self::DS . 'app' . self::DS . 'config.php';
        $this->sandbox->write($config, (string) file_get_contents(QD_TEST_APP_DIR . '/config.php'));
        $code = 'require $argv[1]; echo json_encode([qd_data_dir(), qd_db_path(), qd_secure_dir(), qd_documents_root()]);';

        $result = $this->runPhp(['-r', $code, $config], $env);

        self::assertSame(0, $result['exit'], $result['stderr']);
        $expected = str_replace('{root}', $root, $expected);
        self::assertSame($expected, json_decode($result['stdout'], true));
    }

    /** @return array<string, array{string}> */
    public static function ruleFiles(): array
    {
        return ['data' => ['data/.htaccess'], 'storage' => ['storage/.htaccess']];
    }

    /** @dataProvider ruleFiles */
    public function testPrivateFoldersDenyEverythingToOtherWebServers(string $file): void
    {
        self::assertSame("Require all denied\n", file_get_contents(QD_TEST_APP_DIR . '/' . $file));
    }
}
