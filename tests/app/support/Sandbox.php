<?php
declare(strict_types=1);

/** A fresh temporary directory per test, holding every place the application writes to. */
final class Sandbox
{
    public readonly string $root;

    /** The access key the launcher would have made for this sandbox's server. */
    public readonly string $accessKey;

    public function __construct()
    {
        $this->accessKey = bin2hex(random_bytes(32));
        $this->root = sys_get_temp_dir() . DIRECTORY_SEPARATOR . 'qd-test-' . bin2hex(random_bytes(6));
        mkdir($this->root, 0777, true);
    }

    public function path(string ...$parts): string
    {
        return implode(DIRECTORY_SEPARATOR, [$this->root, ...$parts]);
    }

    /** @return array<string, string> the launcher's four location variables, all inside the sandbox, and the access key */
    public function locations(): array
    {
        return [
            'QUILVERA_DO_DATA_DIR' => $this->path('data'),
            'QUILVERA_DO_SECURE_DIR' => $this->path('secure'),
            'QUILVERA_DO_DOCUMENTS' => $this->path('Documents', 'Quilvera Do'),
            'QUILVERA_DO_CA_BUNDLE' => $this->path('runtime', 'cacert.pem'),
            'QUILVERA_DO_ACCESS_KEY' => $this->accessKey,
        ];
    }

    public function dbPath(): string
    {
        return $this->path('data', 'quilvera_do.sqlite');
    }

    public function backupDir(): string
    {
        return $this->path('Documents', 'Quilvera Do Respaldos');
    }

    /** @return list<string> names of the application's archives, sorted */
    public function backupNames(): array
    {
        $names = is_dir($this->backupDir()) ? scandir($this->backupDir()) : [];
        return array_values(preg_grep('/^QuilveraDo_.*\.zip$/', $names));
    }

    /** A private copy of the application tree, for tests that add files to it. */
    public function copyOfApp(): string
    {
        $target = $this->path('app');
        self::copyTree(QD_TEST_APP_DIR, $target);
        return $target;
    }

    public function write(string $file, string $content): void
    {
        if (!is_dir(dirname($file))) {
            mkdir(dirname($file), 0777, true);
        }
        file_put_contents($file, $content);
    }

    public function remove(): void
    {
        self::removeTree($this->root);
    }

    private static function copyTree(string $from, string $to): void
    {
        mkdir($to, 0777, true);
        foreach (array_diff(scandir($from), ['.', '..']) as $name) {
            $source = $from . DIRECTORY_SEPARATOR . $name;
            $target = $to . DIRECTORY_SEPARATOR . $name;
            is_dir($source) ? self::copyTree($source, $target) : copy($source, $target);
        }
    }

    private static function removeTree(string $path): void
    {
        if (is_link($path) || is_file($path)) {
            unlink($path);
            return;
        }
        if (!is_dir($path)) {
            return;
        }
        foreach (array_diff(scandir($path), ['.', '..']) as $name) {
            self::removeTree($path . DIRECTORY_SEPARATOR . $name);
        }
        rmdir($path);
    }
}
