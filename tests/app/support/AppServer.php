<?php
declare(strict_types=1);

/** PHP's built-in server on a free loopback port, started the way the launcher starts it. */
final class AppServer
{
    private const READY_ATTEMPTS = 100;
    private const READY_PAUSE_MICROSECONDS = 100000;

    /** "name=value" of the cookie the server gave for its key, once asked for. */
    private ?string $accessCookie = null;

    /** @param resource $process */
    private function __construct(
        private $process,
        public readonly string $address,
        public readonly int $port,
        public readonly string $logFile,
        public readonly ?string $accessKey,
        private readonly bool $routed,
    ) {
    }

    /**
     * @param array<string, string> $env added to (and replacing) the inherited environment
     * @param list<string> $phpOptions options placed before -S, e.g. -n
     */
    public static function start(
        Sandbox $sandbox,
        string $docRoot,
        ?string $router,
        array $env,
        array $phpOptions = [],
        string $address = '127.0.0.1',
        ?int $port = null,
    ): self {
        $sessions = $sandbox->path('sessions');
        if (!is_dir($sessions)) {
            mkdir($sessions);
        }
        $inherited = array_filter(
            getenv(),
            static fn (string $name): bool => !str_starts_with(strtoupper($name), 'QUILVERA_DO_'),
            ARRAY_FILTER_USE_KEY,
        );
        $port ??= self::freePort($address);
        $logFile = $sandbox->path("server-$port.log");
        $command = [PHP_BINARY, ...$phpOptions, '-d', 'session.save_path=' . $sessions,
            '-S', RawHttp::endpoint($address, $port), '-t', $docRoot];
        if ($router !== null) {
            $command[] = $router;
        }
        $process = proc_open(
            $command,
            [0 => ['file', '/dev/null', 'r'], 1 => ['file', $logFile, 'a'], 2 => ['file', $logFile, 'a']],
            $pipes,
            $docRoot,
            array_merge($inherited, $env),
        );
        if ($process === false) {
            throw new RuntimeException('could not start ' . implode(' ', $command));
        }
        $server = new self($process, $address, $port, $logFile, $env['QUILVERA_DO_ACCESS_KEY'] ?? null, $router !== null);
        $server->waitUntilListening();
        return $server;
    }

    /**
     * A request as the user's browser sends it once the launcher has opened the application:
     * with the cookie that the server gave for its key (a server without the router gives
     * none, and needs none).
     *
     * @param array<string, string> $headers
     */
    public function get(string $target, ?string $host = null, array $headers = [], ?string $fromAddress = null): HttpResponse
    {
        if (!$this->routed) {
            return $this->getWithoutKey($target, $host, $headers, $fromAddress);
        }
        $cookie = $this->accessCookie();
        $headers['Cookie'] = isset($headers['Cookie']) ? $headers['Cookie'] . '; ' . $cookie : $cookie;
        return $this->getWithoutKey($target, $host, $headers, $fromAddress);
    }

    /**
     * A request of any method as the user's browser sends it, with the cookie.
     *
     * @param array<string, string> $headers
     */
    public function send(string $method, string $target, array $headers = [], ?string $host = null): HttpResponse
    {
        $headers['Cookie'] = $this->accessCookie();
        $host ??= RawHttp::endpoint($this->address, $this->port);
        return RawHttp::request($method, $this->address, $this->port, $target, $host, $headers);
    }

    /**
     * A request from anyone else on the machine: neither the key nor its cookie.
     *
     * @param array<string, string> $headers
     */
    public function getWithoutKey(string $target, ?string $host = null, array $headers = [], ?string $fromAddress = null): HttpResponse
    {
        $host ??= RawHttp::endpoint($this->address, $this->port);
        return RawHttp::request('GET', $this->address, $this->port, $target, $host, $headers, $fromAddress);
    }

    /**
     * The launcher's health request: a fresh challenge, and the proof of the key for it that
     * makes the report check the database (a wrong key makes it anyone's request).
     */
    public function getAsLauncher(string $target = '/health.php', ?string $key = null): HttpResponse
    {
        $challenge = bin2hex(random_bytes(16));
        $key ??= (string) $this->accessKey;
        return $this->getWithoutKey($target, null, [
            'X-Quilvera-Challenge' => $challenge,
            'X-Quilvera-Launcher' => hash_hmac('sha256', 'integridad:' . $challenge, $key),
        ]);
    }

    /** The cookie the server hands out for its key in the address, as a browser would keep it. */
    public function accessCookie(): string
    {
        if ($this->accessCookie === null) {
            $response = $this->getWithoutKey('/?clave=' . $this->accessKey);
            $setCookie = (string) $response->header('Set-Cookie');
            if ($response->status !== 303 || $setCookie === '') {
                throw new RuntimeException("the server gave no cookie for its key: $response->status");
            }
            $this->accessCookie = explode(';', $setCookie, 2)[0];
        }
        return $this->accessCookie;
    }

    /** Request without any Host header (but with the access cookie). */
    public function getWithoutHost(string $target): HttpResponse
    {
        return RawHttp::request('GET', $this->address, $this->port, $target, null, ['Cookie' => $this->accessCookie()]);
    }

    public function log(): string
    {
        return (string) file_get_contents($this->logFile);
    }

    public function stop(): void
    {
        if (proc_get_status($this->process)['running']) {
            proc_terminate($this->process);
        }
        proc_close($this->process);
    }

    public static function canListenOn(string $address): bool
    {
        $socket = @stream_socket_server('tcp://' . RawHttp::endpoint($address, 0));
        if ($socket === false) {
            return false;
        }
        fclose($socket);
        return true;
    }

    private static function freePort(string $address): int
    {
        $socket = stream_socket_server('tcp://' . RawHttp::endpoint($address, 0), $errorCode, $errorText);
        if ($socket === false) {
            throw new RuntimeException("no free port on $address: $errorText");
        }
        $name = stream_socket_get_name($socket, false);
        fclose($socket);
        return (int) substr($name, strrpos($name, ':') + 1);
    }

    private function waitUntilListening(): void
    {
        for ($attempt = 0; $attempt < self::READY_ATTEMPTS; $attempt++) {
            $socket = @stream_socket_client('tcp://' . RawHttp::endpoint($this->address, $this->port), $code, $text, 1);
            if ($socket !== false) {
                fclose($socket);
                return;
            }
            if (!proc_get_status($this->process)['running']) {
                break;
            }
            usleep(self::READY_PAUSE_MICROSECONDS);
        }
        $this->stop();
        throw new RuntimeException('the server did not start: ' . $this->log());
    }
}
