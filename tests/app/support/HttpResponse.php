<?php
declare(strict_types=1);

final class HttpResponse
{
    /** @param array<string, list<string>> $headers keyed by lower-case name */
    public function __construct(
        public readonly int $status,
        public readonly array $headers,
        public readonly string $body,
    ) {
    }

    public static function parse(string $raw): self
    {
        $split = strpos($raw, "\r\n\r\n");
        if ($split === false || preg_match('#^HTTP/1\.[01] (\d{3})#', $raw, $status) !== 1) {
            throw new RuntimeException('not an HTTP response: ' . substr($raw, 0, 200));
        }
        $headers = [];
        foreach (array_slice(explode("\r\n", substr($raw, 0, $split)), 1) as $line) {
            [$name, $value] = explode(':', $line, 2);
            $headers[strtolower($name)][] = trim($value);
        }
        return new self((int) $status[1], $headers, substr($raw, $split + 4));
    }

    public function header(string $name): ?string
    {
        return $this->headers[strtolower($name)][0] ?? null;
    }
}
