<?php
declare(strict_types=1);

/**
 * Minimal HTTP/1.1 client over a socket, so tests choose the exact target bytes, the Host
 * header (or none) and the local address the request comes from.
 */
final class RawHttp
{
    private const TIMEOUT_SECONDS = 20;

    /** @param array<string, string> $headers */
    public static function request(
        string $method,
        string $address,
        int $port,
        string $target,
        ?string $host,
        array $headers = [],
        ?string $fromAddress = null,
    ): HttpResponse {
        $socketOptions = $fromAddress === null ? [] : ['bindto' => self::endpoint($fromAddress, 0)];
        $socket = @stream_socket_client(
            'tcp://' . self::endpoint($address, $port),
            $errorCode,
            $errorText,
            self::TIMEOUT_SECONDS,
            STREAM_CLIENT_CONNECT,
            stream_context_create(['socket' => $socketOptions]),
        );
        if ($socket === false) {
            throw new RuntimeException("connect to $address:$port failed: $errorText");
        }
        stream_set_timeout($socket, self::TIMEOUT_SECONDS);
        $request = "$method $target HTTP/1.1\r\n";
        if ($host !== null) {
            $request .= "Host: $host\r\n";
        }
        foreach ($headers as $name => $value) {
            $request .= "$name: $value\r\n";
        }
        fwrite($socket, $request . "Content-Length: 0\r\nConnection: close\r\n\r\n");
        $raw = stream_get_contents($socket);
        $timedOut = stream_get_meta_data($socket)['timed_out'];
        fclose($socket);
        if ($raw === false || $timedOut) {
            throw new RuntimeException("no complete answer for $target");
        }
        return HttpResponse::parse($raw);
    }

    public static function endpoint(string $address, int $port): string
    {
        return (str_contains($address, ':') ? "[$address]" : $address) . ':' . $port;
    }
}
