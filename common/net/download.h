// One HTTPS GET into a file, accepted only when the SHA-256 of the received bytes matches.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/progress_fn.h"

namespace qd {

// The whole transfer (connecting, redirects, headers and the body) must end within this.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit = std::chrono::seconds(2100);

// The most a download may bring: the PHP archive is some tens of megabytes, and a server that
// never stops sending must not fill the temporary folder.
inline constexpr std::uint64_t kDownloadSizeLimit = std::uint64_t{256} << 20;

// "QuilveraDo-Setup/" and the product version; the only header the request sets itself.
std::string downloadUserAgent();

// The error for a final status other than 200: "descarga HTTP 404".
std::string httpStatusText(int status);

// The error for a body longer than `limit`, announced or received.
std::string tooLargeText(std::uint64_t limit);

// The Content-Length header's text as a number; nullopt when it is absent or not a decimal
// number that fits.
std::optional<std::uint64_t> parseContentLength(std::string_view header);

// Fetches `url` (https only) into `destination`, verified against `expectedDigest` (64
// hexadecimal digits, either letter case). The body is written to destination + ".part" and
// hashed in the same pass; the destination is replaced only after the digest has matched.
// The server's certificate is checked against the system's trusted roots; redirects are
// followed; the proxy is the one the environment asks for (see common/net/proxy.h).
// `onProgress` hears the bytes received after each piece, of the length the server gave (0
// when it gave none). A body announced or received longer than `sizeLimit` fails with
// tooLargeText: an announced one before anything is written, a received one as soon as it
// passes the limit, its ".part" file removed.
Status download(std::string_view url, std::string_view destination,
                std::string_view expectedDigest,
                std::chrono::milliseconds timeLimit = kDownloadTimeLimit,
                const ProgressFn& onProgress = {},
                std::uint64_t sizeLimit = kDownloadSizeLimit);

}  // namespace qd
