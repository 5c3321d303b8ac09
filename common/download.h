// One HTTPS GET into a file, accepted only when the SHA-256 of the received bytes matches.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qd {

// The whole transfer (connecting, redirects, headers and the body) must end within this.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit = std::chrono::seconds(2100);

// "QuilveraDo-Setup/" and the product version; the only header the request sets itself.
std::string downloadUserAgent();

// The error for a final status other than 200: "descarga HTTP 404".
std::string httpStatusText(int status);

// Fetches `url` (https only) into `destination`, verified against `expectedDigest` (64
// hexadecimal digits, either letter case). The body is written to destination + ".part" and
// hashed in the same pass; the destination is replaced only after the digest has matched.
// The server's certificate is checked against the system's trusted roots; redirects are
// followed; the proxy is the one the environment asks for (see common/proxy.h).
Status download(std::string_view url, std::string_view destination,
                std::string_view expectedDigest,
                std::chrono::milliseconds timeLimit = kDownloadTimeLimit);

}  // namespace qd
