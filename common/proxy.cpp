#include "common/proxy.h"

#include <algorithm>
#include <vector>

#include "common/env.h"
#include "common/text.h"

namespace qd {
namespace {

bool isAddress(std::string_view host) {
  return std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
         host.find(':') != std::string_view::npos;
}

// The host of one NO_PROXY entry, without brackets or port.
std::string_view entryHost(std::string_view entry) {
  if (entry.starts_with('[')) return entry.substr(1, entry.find(']') - 1);
  if (std::ranges::count(entry, ':') == 1) return entry.substr(0, entry.find(':'));
  return entry;
}

// "http://user:secret@proxy.corp:3128/" -> "proxy.corp:3128".
Result<std::string> proxyServer(std::string_view variable, std::string_view value) {
  std::string_view rest = value;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (!equalFold(rest.substr(0, scheme), "http")) {
      return fail(format("%s: solo se admite un proxy http://, no %s", variable, value));
    }
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return fail(format("%s: proxy sin servidor: %s", variable, value));
  return std::string(rest);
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
  auto add = [&list](std::string_view pattern) {
    if (!list.empty()) list += ';';
    list += pattern;
  };
  for (const std::string_view entry : noProxyEntries(noProxy)) {
    if (entry == "*" || entry.find('/') != std::string_view::npos) continue;
    std::string_view host = entryHost(entry);
    if (host.starts_with("*.")) host.remove_prefix(1);
    if (host.starts_with('.')) {
      add("*" + std::string(host));
    } else if (isAddress(host)) {
      add(host);
    } else {
      add(host);
      add("*." + std::string(host));
    }
  }
  return list;
}

Result<std::optional<EnvironmentProxy>> proxyFromEnvironment(std::string_view scheme) {
  // Windows' environment names ignore letter case: https_proxy and HTTPS_PROXY are one.
  const std::string https(trimSpace(getEnv("HTTPS_PROXY")));
  const std::string http(trimSpace(getEnv("HTTP_PROXY")));
  const std::string noProxy(trimSpace(getEnv("NO_PROXY")));
  if (https.empty() && http.empty() && noProxy.empty()) return std::nullopt;

  const bool secure = equalFold(scheme, "https");
  const std::string& value = secure ? https : http;
  const bool everythingDirect = std::ranges::any_of(
      noProxyEntries(noProxy), [](std::string_view entry) { return entry == "*"; });
  EnvironmentProxy proxy;
  if (value.empty() || everythingDirect) return proxy;
  auto server = proxyServer(secure ? "HTTPS_PROXY" : "HTTP_PROXY", value);
  if (!server) return std::unexpected(server.error());
  proxy.server = std::move(*server);
  proxy.bypass = bypassList(noProxy);
  return proxy;
}

}  // namespace qd
