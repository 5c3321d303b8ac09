// Which proxy a request goes through. Command-line tools on every system read HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY; when none of them is set, a Windows program uses the proxy that
// Windows itself is configured with (the user's Internet settings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd {

// The user information of a proxy URL ("http://jose:pa%2Fss@proxy:3128"), percent-decoded.
struct ProxyCredentials {
  std::string user;
  std::string password;
};

struct EnvironmentProxy {
  // "host:port" of a plain HTTP proxy; empty for a direct connection.
  std::string server;
  // Hosts reached directly, as a WinHTTP bypass list ("a.example;*.a.example;10.0.0.1").
  std::string bypass;
  // Given to the proxy, as Basic credentials, only when it asks for them.
  std::optional<ProxyCredentials> credentials;
};

// A proxy URL split as URL parsers split it: the user information runs up to the last "@"
// (so "http://jose:pa/ss@proxy:3128" is user "jose", password "pa/ss", server
// "proxy:3128"), the user name up to its first ":"; both are percent-decoded. The scheme, if
// any, is left to the caller. Never fails: a value without a server gives an empty server.
struct ProxyUrl {
  std::string scheme;  // as written, "" when absent
  std::string server;
  std::optional<ProxyCredentials> credentials;
};
ProxyUrl parseProxyUrl(std::string_view value);

// The value with its password, if any, replaced by "****": the only form of a proxy URL that
// may appear in a message box or a log.
std::string maskProxyUrl(std::string_view value);

// The proxy the environment asks for a request of `scheme` ("https" or "http"): the
// scheme's variable (HTTPS_PROXY or HTTP_PROXY), with the hosts of NO_PROXY left out; no
// variable for the scheme, or NO_PROXY "*", means a direct connection. nullopt when none of
// the three variables is set: the Windows setting applies. Fails for a proxy that is not a
// plain HTTP proxy (https://, socks5://), which Windows' HTTP client cannot use; the error
// shows the value with its password masked.
Result<std::optional<EnvironmentProxy>> proxyFromEnvironment(std::string_view scheme);

// NO_PROXY ("example.com, .corp.example, 10.1.2.3:8080") as a WinHTTP bypass list: a name
// covers itself and its subdomains, a leading "." or "*." only the subdomains; ports are
// dropped; entries WinHTTP cannot express (address ranges such as 10.0.0.0/8) are left out.
std::string bypassList(std::string_view noProxy);

}  // namespace qd
