// Which proxy a request goes through. Command-line tools on every system read HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY; when none of them is set, a Windows program uses the proxy that
// Windows itself is configured with (the user's Internet settings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qd {

struct EnvironmentProxy {
  // "host:port" of a plain HTTP proxy; empty for a direct connection.
  std::string server;
  // Hosts reached directly, as a WinHTTP bypass list ("a.example;*.a.example;10.0.0.1").
  std::string bypass;
};

// The proxy the environment asks for a request of `scheme` ("https" or "http"): the
// scheme's variable (HTTPS_PROXY or HTTP_PROXY), with the hosts of NO_PROXY left out; no
// variable for the scheme, or NO_PROXY "*", means a direct connection. nullopt when none of
// the three variables is set: the Windows setting applies. Fails for a proxy that is not a
// plain HTTP proxy (https://, socks5://), which Windows' HTTP client cannot use.
Result<std::optional<EnvironmentProxy>> proxyFromEnvironment(std::string_view scheme);

// NO_PROXY ("example.com, .corp.example, 10.1.2.3:8080") as a WinHTTP bypass list: a name
// covers itself and its subdomains, a leading "." or "*." only the subdomains; ports are
// dropped; entries WinHTTP cannot express (address ranges such as 10.0.0.0/8) are left out.
std::string bypassList(std::string_view noProxy);

}  // namespace qd
