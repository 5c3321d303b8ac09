/*
 * Turns the proxy variables of the environment into a server, optional credentials and a bypass
 * list. proxyFromEnvironment picks the variable for the scheme, usableProxy checks its value, and
 * bypassList translates NO_PROXY. Parsing and masking share splitProxyUrl, so the password hidden
 * in an error message is delimited just as the one taken for the credentials.
 */
#include "common/net/proxy.h"

#include <algorithm>
#include <vector>

#include "common/base/env.h"
#include "common/base/text.h"

namespace qd {
namespace {

// Digits and dots alone, or any colon, which marks an IPv6 address once entryHost has removed a
// port. No DNS name with a letter passes unless it holds a colon.
bool isAddress(std::string_view host) {
  return std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
         host.find(':') != std::string_view::npos;
}

// The host of one NO_PROXY entry, without brackets or port.
std::string_view entryHost(std::string_view entry) {
  // For "[::1]:8080" the bracket is at 4, so 3 characters from position 1 give "::1".
  if (entry.starts_with('[')) return entry.substr(1, entry.find(']') - 1);
  // Exactly one colon separates a host from its port; several belong to a bare IPv6 address, which
  // stays whole.
  if (std::ranges::count(entry, ':') == 1) return entry.substr(0, entry.find(':'));
  return entry;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" becomes "/"; a "%" not followed by two hexadecimal digits stays as written.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text and be valid before either is used: "%2F" gives 2 * 16
    // + 15 = 47, the code of "/".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where the parts of a proxy URL lie in its text.
struct ProxyUrlParts {
  std::string_view scheme;    // without "://"
  std::string_view userInfo;  // without the "@"; empty when there is none
  std::string_view server;
  // Offset of the user information in the original text, which lets maskProxyUrl cut that text
  // without rebuilding it.
  size_t userInfoStart = 0;
};

ProxyUrlParts splitProxyUrl(std::string_view value) {
  ProxyUrlParts parts;
  std::string_view rest = value;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    parts.scheme = rest.substr(0, scheme);
    rest.remove_prefix(scheme + 3);
  }
  parts.userInfoStart = value.size() - rest.size();
  // A password may hold "/" or "@" unencoded: the user information ends at the last "@".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    parts.userInfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  parts.server = rest.substr(0, rest.find_first_of("/?#"));
  return parts;
}

}  // namespace

ProxyUrl parseProxyUrl(std::string_view value) {
  const ProxyUrlParts parts = splitProxyUrl(value);
  ProxyUrl url{std::string(parts.scheme), std::string(parts.server), std::nullopt};
  if (!parts.userInfo.empty()) {
    // The first colon ends the user name, so a password may contain more of them. Decoding comes
    // after the split; an encoded "%3A" in the name therefore does not divide it.
    const size_t colon = parts.userInfo.find(':');
    url.credentials = ProxyCredentials{
        percentDecode(parts.userInfo.substr(0, colon)),
        colon == std::string_view::npos ? std::string()
                                        : percentDecode(parts.userInfo.substr(colon + 1))};
  }
  return url;
}

std::string maskProxyUrl(std::string_view value) {
  const ProxyUrlParts parts = splitProxyUrl(value);
  const size_t colon = parts.userInfo.find(':');
  if (colon == std::string_view::npos) return std::string(value);
  const size_t passwordStart = parts.userInfoStart + colon + 1;
  const size_t passwordEnd = parts.userInfoStart + parts.userInfo.size();
  return std::string(value.substr(0, passwordStart)) + "****" +
         std::string(value.substr(passwordEnd));
}

namespace {

Result<ProxyUrl> usableProxy(std::string_view variable, std::string_view value) {
  ProxyUrl url = parseProxyUrl(value);
  // A value without a scheme, such as "proxy:8080", is accepted as an http proxy.
  if (!url.scheme.empty() && !equalFold(url.scheme, "http")) {
    return fail(format("%s: solo se admite un proxy http://, no %s", variable, maskProxyUrl(value)));
  }
  if (url.server.empty()) {
    return fail(format("%s: proxy sin servidor: %s", variable, maskProxyUrl(value)));
  }
  return url;
}

// The non-empty, trimmed entries of a comma-separated NO_PROXY value.
std::vector<std::string_view> noProxyEntries(std::string_view noProxy) {
  std::vector<std::string_view> entries;
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    const std::string_view entry = trimSpace(noProxy.substr(0, comma));
    noProxy.remove_prefix(comma == std::string_view::npos ? noProxy.size() : comma + 1);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

}  // namespace

std::string bypassList(std::string_view noProxy) {
  std::string list;
  auto add = [&list](std::string_view prefix, std::string_view host) {
    if (!list.empty()) list += ';';
    list += prefix;
    list += host;
  };
  for (const std::string_view entry : noProxyEntries(noProxy)) {
    // "*" is decided in proxyFromEnvironment before this list is built; entries with a slash, such
    // as network ranges, are left out.
    if (entry == "*" || entry.find('/') != std::string_view::npos) continue;
    std::string_view host = entryHost(entry);
    // Dropping the star makes "*.lan" and ".lan" the same case, and both come out as "*.lan",
    // without "lan" itself.
    if (host.starts_with("*.")) host.remove_prefix(1);
    if (host.starts_with('.')) {
      add("*", host);
    } else if (isAddress(host)) {
      add("", host);
    } else {
      add("", host);
      // A plain name covers its subdomains too: "intra.lan" becomes "intra.lan;*.intra.lan". An
      // address has none, so it is added once.
      add("*.", host);
    }
  }
  return list;
}

Result<std::optional<EnvironmentProxy>> proxyFromEnvironment(std::string_view scheme) {
  // Windows' environment names ignore letter case: https_proxy and HTTPS_PROXY are one.
  const std::string https(trimSpace(getEnv("HTTPS_PROXY")));
  const std::string http(trimSpace(getEnv("HTTP_PROXY")));
  const std::string noProxy(trimSpace(getEnv("NO_PROXY")));
  // With nothing set the result is nullopt; once one of the three variables has text, the caller
  // gets an EnvironmentProxy, possibly one left at its defaults.
  if (https.empty() && http.empty() && noProxy.empty()) return std::nullopt;

  const bool secure = equalFold(scheme, "https");
  // Neither variable stands in for the other: an https request with only HTTP_PROXY set gets no
  // server.
  const std::string& value = secure ? https : http;
  const bool everythingDirect = std::ranges::any_of(
      noProxyEntries(noProxy), [](std::string_view entry) { return entry == "*"; });
  EnvironmentProxy proxy;
  // Returns before usableProxy runs, so a malformed proxy value causes no error when "*" in
  // NO_PROXY sends everything direct.
  if (value.empty() || everythingDirect) return proxy;
  auto url = usableProxy(secure ? "HTTPS_PROXY" : "HTTP_PROXY", value);
  if (!url) return std::unexpected(url.error());
  proxy.server = std::move(url->server);
  proxy.credentials = std::move(url->credentials);
  proxy.bypass = bypassList(noProxy);
  return proxy;
}

}  // namespace qd
