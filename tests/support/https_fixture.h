// The loopback HTTPS server of the download tests (tests/support/https_server.py), started by
// ctest before them, with its CA trusted in the Wine prefix.
#pragma once

#include <string>
#include <string_view>

namespace qd::test {

struct HttpsFixture {
  std::string trusted;    // "https://127.0.0.1:PORT", certificate from the trusted test CA
  std::string untrusted;  // the same routes behind a self-signed certificate
  std::string proxy;      // "127.0.0.2:PORT" of the CONNECT proxy
  std::string proxyLog;   // one "CONNECT host:port" line per tunnel the proxy opened
  std::string files;      // the directory the server serves under /files/
};

// Fails the current test when the server's state cannot be read; inside the Windows test
// kit, which has no such server, skips it.
HttpsFixture httpsFixture();

// The served "payload.bin" (1 MiB, byte i is 7 * i mod 251) and the digest of its first half.
inline constexpr std::string_view kPayloadDigest =
    "e76e4c02227083fd12207b7bc85287bb9e02a618fed3bd8eab1bc2daeda2fb53";
inline constexpr std::string_view kPayloadHalfDigest =
    "b711d56cee78b5c2c7ea5a800f34dac28e29153f705010a93dca0f2d33826d54";
inline constexpr size_t kPayloadSize = 1 << 20;

}  // namespace qd::test
