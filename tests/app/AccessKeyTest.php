<?php
declare(strict_types=1);

/**
 * Loopback ports are shared by every account on the PC: the application opens only to whoever
 * holds its server's access key, which the launcher puts in the address it opens once and the
 * application trades for a cookie.
 */
final class AccessKeyTest extends AppTestCase
{
    /** @return array<string, array{string}> */
    public static function guardedTargets(): array
    {
        return [
            'front page' => ['/'],
            'a page of the tree' => ['/index.php'],
            'a static file' => ['/assets/app.css'],
            'a path that names no file' => ['/facturas/nueva'],
            'health in capitals' => ['/HEALTH.PHP'],
            'health with a trailing slash' => ['/health.php/'],
            'a forbidden path' => ['/data/quilvera_do.sqlite'],
        ];
    }

    /** @dataProvider guardedTargets */
    public function testWithoutKeyOrCookieEveryRequestIsRefused(string $target): void
    {
        $server = $this->startServer();
        self::assertLocalAccessRequired($server->getWithoutKey($target));
        self::assertFileDoesNotExist($this->sandbox->dbPath(), 'a refused request must not reach the application');
    }

    /** @return array<string, array{callable(AppServer): array<string, string>, string}> */
    public static function wrongCredentials(): array
    {
        return [
            'another key in the address' => [static fn (AppServer $s): array => [], '/?clave=' . str_repeat('0', 64)],
            'an empty key in the address' => [static fn (AppServer $s): array => [], '/?clave='],
            'the key in another parameter' => [static fn (AppServer $s): array => [], '/?llave={key}'],
            'the key as the cookie' => [static fn (AppServer $s): array => ['Cookie' => "qd_acceso_{$s->port}={$s->accessKey}"], '/'],
            'the cookie of another port' => [static fn (AppServer $s): array => ['Cookie' => 'qd_acceso_' . ($s->port + 1) . '=' . explode('=', $s->accessCookie(), 2)[1]], '/'],
            'a cookie value of another key' => [static fn (AppServer $s): array => ['Cookie' => "qd_acceso_{$s->port}=" . hash_hmac('sha256', "cookie:{$s->port}", str_repeat('1', 64))], '/'],
        ];
    }

    /**
     * @dataProvider wrongCredentials
     * @param callable(AppServer): array<string, string> $headers
     */
    public function testWrongCredentialsAreRefused(callable $headers, string $target): void
    {
        $server = $this->startServer();
        $response = $server->getWithoutKey(str_replace('{key}', $server->accessKey, $target), null, $headers($server));
        self::assertLocalAccessRequired($response);
    }

    public function testWithoutAKeyFromTheLauncherNothingIsAdmitted(): void
    {
        $server = $this->startServer(env: ['QUILVERA_DO_ACCESS_KEY' => '']);
        self::assertLocalAccessRequired($server->getWithoutKey('/?clave='));
        self::assertLocalAccessRequired($server->getWithoutKey('/', null, ['Cookie' => "qd_acceso_{$server->port}=" . hash_hmac('sha256', "cookie:{$server->port}", '')]));
    }

    /** @return array<string, array{string, string}> target with {key}, where the redirect leads */
    public static function keyedAddresses(): array
    {
        return [
            'the launcher\'s address' => ['/?clave={key}', '/'],
            'other parameters kept' => ['/index.php?modo=1&clave={key}&b=%20x', '/index.php?modo=1&b=%20x'],
            'an address that would leave the host' => ['//ejemplo.com/?clave={key}', '/ejemplo.com/'],
            'a backslash that would leave the host' => ['/\\ejemplo.com/?clave={key}', '/ejemplo.com/'],
        ];
    }

    /** @dataProvider keyedAddresses */
    public function testTheKeyInTheAddressIsTradedForAStrictCookieAndARedirectWithoutIt(string $target, string $location): void
    {
        $server = $this->startServer();
        $response = $server->getWithoutKey(str_replace('{key}', $server->accessKey, $target));

        self::assertSame(303, $response->status);
        self::assertSame($location, $response->header('Location'));
        self::assertSame('no-store', $response->header('Cache-Control'));
        $cookie = (string) $response->header('Set-Cookie');
        self::assertMatchesRegularExpression("/\\Aqd_acceso_{$server->port}=[0-9a-f]{64}; path=\\/; HttpOnly; SameSite=Strict\\z/", $cookie);
        self::assertStringNotContainsString($server->accessKey, $cookie);
    }

    public function testTheCookieOpensTheApplication(): void
    {
        $server = $this->startServer();
        $cookie = $server->accessCookie();
        self::assertFrontPage($server->getWithoutKey('/', null, ['Cookie' => $cookie]));
        self::assertSame(200, $server->getWithoutKey('/assets/app.css', null, ['Cookie' => $cookie])->status);
        self::assertRefusedAsUnavailable($server->getWithoutKey('/lib.php', null, ['Cookie' => $cookie]));
    }

    public function testHealthStaysOpenAndAnswersTheSameWithOrWithoutTheCookie(): void
    {
        $server = $this->startServer();
        $open = $server->getWithoutKey('/health.php');
        self::assertSame(200, $open->status);
        self::assertSame(
            '{"ok":true,"app":"quilvera-do","version":"1.26.6","database":"ok","schema":1232}',
            $open->body,
        );
        self::assertSame($open->body, $server->get('/health.php')->body);
        self::assertNull($open->header('X-Quilvera-Proof'));
    }

    public function testAChallengeIsAnsweredWithAProofBoundToTheKeyThePortAndTheAddress(): void
    {
        $server = $this->startServer();
        $challenge = bin2hex(random_bytes(16));
        $response = $server->getWithoutKey('/health.php', null, ['X-Quilvera-Challenge' => $challenge]);

        self::assertSame(200, $response->status);
        self::assertSame(
            hash_hmac('sha256', $challenge . ':' . $server->port . ':127.0.0.1', $this->sandbox->accessKey),
            $response->header('X-Quilvera-Proof'),
        );
        // The twin on ::1 proves for that address: a listener there that relays the launcher's
        // challenge to our server on 127.0.0.1 passes on a proof for the wrong address.
        if (AppServer::canListenOn('::1')) {
            $twin = $this->startServer(address: '::1');
            self::assertSame(
                hash_hmac('sha256', $challenge . ':' . $twin->port . ':::1', $this->sandbox->accessKey),
                $twin->getWithoutKey('/health.php', null, ['X-Quilvera-Challenge' => $challenge])->header('X-Quilvera-Proof'),
            );
        }
        // A challenge that is no challenge gets no answer.
        foreach (['', 'zz' . substr($challenge, 2), $challenge . ' x', str_repeat('a', 130)] as $bad) {
            $headers = $bad === '' ? [] : ['X-Quilvera-Challenge' => $bad];
            self::assertNull($server->getWithoutKey('/health.php', null, $headers)->header('X-Quilvera-Proof'), $bad);
        }
    }

    public function testAServerWithoutAKeyProvesNothing(): void
    {
        $server = $this->startServer(env: ['QUILVERA_DO_ACCESS_KEY' => '']);
        $response = $server->getWithoutKey('/health.php', null, ['X-Quilvera-Challenge' => str_repeat('ab', 16)]);
        self::assertSame(200, $response->status);
        self::assertNull($response->header('X-Quilvera-Proof'));
    }

    /** @return array<string, array{?string, bool}> the key of whatever listens on ::1 at the port, admitted */
    public static function twins(): array
    {
        return [
            'our twin, with the same key' => ['{key}', true],
            'nobody: our twin has ended' => [null, false],
            'another server of ours, with another key' => [str_repeat('7', 64), false],
            'a server without a key' => ['', false],
        ];
    }

    /**
     * The half on 127.0.0.1 of a pair admits the key and the cookie only while whatever listens
     * on ::1 at its port proves the same key: what a stranger who took ::1 after our twin ended
     * receives from the browser opens nothing here.
     *
     * @dataProvider twins
     */
    public function testTheHalfOn127AdmitsOnlyWhileItsTwinOn1ProvesTheKey(?string $twinKey, bool $admitted): void
    {
        if (!AppServer::canListenOn('::1')) {
            self::markTestSkipped('no IPv6 loopback on this machine');
        }
        $pair = ['QUILVERA_DO_TWIN_ADDRESS' => '::1'];
        $server = $this->startServer(env: $pair);
        $cookie = "qd_acceso_{$server->port}=" . hash_hmac('sha256', "cookie:{$server->port}", $this->sandbox->accessKey);
        if ($twinKey !== null) {
            $key = str_replace('{key}', $this->sandbox->accessKey, $twinKey);
            $this->startServer(env: $pair + ['QUILVERA_DO_ACCESS_KEY' => $key], address: '::1', port: $server->port);
        }

        $withCookie = $server->getWithoutKey('/', null, ['Cookie' => $cookie]);
        $withKey = $server->getWithoutKey('/?clave=' . $this->sandbox->accessKey);
        if ($admitted) {
            self::assertFrontPage($withCookie);
            self::assertSame(303, $withKey->status);
        } else {
            self::assertLocalAccessRequired($withCookie);
            self::assertLocalAccessRequired($withKey);
            self::assertNull($withKey->header('Set-Cookie'));
        }
        // The health report stays open whatever the twin does.
        self::assertSame(200, $server->getWithoutKey('/health.php')->status);
    }

    /** @return array<string, array{string, bool}> target ({key} for the key), whether with the cookie */
    public static function everyAnswer(): array
    {
        return [
            'the redirect' => ['/?clave={key}', false],
            'a refusal' => ['/', false],
            'the front page' => ['/', true],
            'an unknown path' => ['/no/existe?clave=x', true],
            'health' => ['/health.php', false],
            'a forbidden path' => ['/secure/x.key', true],
            'the manifest' => ['/manifest.webmanifest', true],
        ];
    }

    /** @dataProvider everyAnswer */
    public function testTheKeyCannotBeReadFromAnyAnswer(string $target, bool $withCookie): void
    {
        $server = $this->startServer();
        $target = str_replace('{key}', $server->accessKey, $target);
        $headers = ['X-Quilvera-Challenge' => str_repeat('cd', 16)];
        $response = $withCookie ? $server->get($target, null, $headers) : $server->getWithoutKey($target, null, $headers);

        $everything = $response->body . json_encode($response->headers);
        self::assertStringNotContainsString($server->accessKey, $everything);
        self::assertStringNotContainsString(strtoupper($server->accessKey), $everything);
    }

    /**
     * @return array<string, array{string, array<string, string>, bool}> method, headers
     *     ({port}: the server's, {other}: another loopback port), admitted
     */
    public static function requestOrigins(): array
    {
        return [
            'a form of this page' => ['POST', ['Sec-Fetch-Site' => 'same-origin', 'Origin' => 'http://127.0.0.1:{port}'], true],
            // Our pages send no referrer, and under that policy browsers send "null" as the origin
            // of a form, their own included: the fetch header decides.
            'a form of this page under our no-referrer policy' => ['POST', ['Sec-Fetch-Site' => 'same-origin', 'Origin' => 'null'], true],
            'typed or bookmarked by the user' => ['POST', ['Sec-Fetch-Site' => 'none'], true],
            'no browser headers at all' => ['POST', [], true],
            'an older browser from this page' => ['POST', ['Origin' => 'http://127.0.0.1:{port}'], true],
            'an older browser, origin in capitals' => ['POST', ['Origin' => 'HTTP://127.0.0.1:{port}'], true],
            'a page on another loopback port' => ['POST', ['Sec-Fetch-Site' => 'same-site', 'Origin' => 'http://127.0.0.1:{other}'], false],
            'another site' => ['POST', ['Sec-Fetch-Site' => 'cross-site', 'Origin' => 'https://ejemplo.com'], false],
            'a fetch value no browser sends yet' => ['POST', ['Sec-Fetch-Site' => 'same-house'], false],
            'the fetch header wins over a matching origin' => ['POST', ['Sec-Fetch-Site' => 'cross-site', 'Origin' => 'http://127.0.0.1:{port}'], false],
            'an older browser on another port' => ['POST', ['Origin' => 'http://127.0.0.1:{other}'], false],
            'an older browser on another name of this port' => ['POST', ['Origin' => 'http://localhost:{port}'], false],
            'an older browser over another scheme' => ['POST', ['Origin' => 'https://127.0.0.1:{port}'], false],
            'an opaque origin' => ['POST', ['Origin' => 'null'], false],
            'an origin without its port' => ['POST', ['Origin' => 'http://127.0.0.1'], false],
            'a deletion from another site' => ['DELETE', ['Sec-Fetch-Site' => 'cross-site'], false],
            'a change from another site' => ['PUT', ['Sec-Fetch-Site' => 'same-site'], false],
            'a link from another site only reads' => ['GET', ['Sec-Fetch-Site' => 'cross-site', 'Origin' => 'https://ejemplo.com'], true],
            'a head request from another site only reads' => ['HEAD', ['Sec-Fetch-Site' => 'cross-site'], true],
        ];
    }

    /**
     * @dataProvider requestOrigins
     * @param array<string, string> $headers
     */
    public function testOnlyThisOriginMayChangeAnything(string $method, array $headers, bool $admitted): void
    {
        $server = $this->startServer();
        $ports = ['{port}' => (string) $server->port, '{other}' => (string) ($server->port + 1)];
        $headers = array_map(static fn (string $value): string => strtr($value, $ports), $headers);

        $response = $server->send($method, '/', $headers);

        if (!$admitted) {
            self::assertLocalAccessRequired($response);
            self::assertFileDoesNotExist($this->sandbox->dbPath(), 'a refused request must not reach the application');
        } elseif ($method === 'HEAD') {
            self::assertSame(200, $response->status);
        } else {
            self::assertFrontPage($response);
        }
    }

    public function testAFormOfThePageUnderItsOwnNameIsAccepted(): void
    {
        $server = $this->startServer(env: ['QUILVERA_DO_ACCESS_KEY' => self::KNOWN_KEY]);
        $host = self::KNOWN_KEY_HOST . ':' . $server->port;

        self::assertFrontPage($server->send('POST', '/', ['Origin' => "http://$host"], $host));
        self::assertLocalAccessRequired($server->send('POST', '/', ['Origin' => "http://127.0.0.1:{$server->port}"], $host));
    }

    public function testAFormSentFromAnotherSiteIsRefused(): void
    {
        // A page elsewhere can make the browser send a request here, but a SameSite=Strict
        // cookie does not go with it: what arrives carries no cookie.
        $server = $this->startServer();
        $response = $server->getWithoutKey('/index.php?accion=borrar', null, ['Origin' => 'https://ejemplo.com']);
        self::assertLocalAccessRequired($response);
    }
}
