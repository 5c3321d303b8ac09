#include "common/proxy.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScopedEnv;

struct BypassCase {
  std::string noProxy, bypass;
};

TEST(BypassList, TranslatesNoProxyEntriesIntoWinHttpPatterns) {
  const BypassCase cases[] = {
      {"example.com", "example.com;*.example.com"},
      {" .corp.example , *.intra.example", "*.corp.example;*.intra.example"},
      {"10.1.2.3,127.0.0.1:8443,[::1]:80", "10.1.2.3;127.0.0.1;::1"},
      {"proxy.example:3128", "proxy.example;*.proxy.example"},
      {"10.0.0.0/8,,*", ""},  // ranges cannot be written for WinHTTP; "*" is decided before
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bypassList(c.noProxy), c.bypass) << c.noProxy;
}

class ProxyFromEnvironment : public testing::Test {
 protected:
  ScopedEnv https{"HTTPS_PROXY", std::nullopt};
  ScopedEnv http{"HTTP_PROXY", std::nullopt};
  ScopedEnv noProxy{"NO_PROXY", std::nullopt};
};

TEST_F(ProxyFromEnvironment, WithoutAnyVariableTheWindowsSettingApplies) {
  auto proxy = proxyFromEnvironment("https");
  ASSERT_TRUE(proxy.has_value());
  EXPECT_FALSE(proxy->has_value());
}

TEST_F(ProxyFromEnvironment, TheSchemesVariableNamesTheProxyAndNoProxyItsExceptions) {
  ScopedEnv proxyVar("https_proxy", "http://user:secret@proxy.corp:3128/");
  ScopedEnv except("no_proxy", "intra.example");
  auto proxy = proxyFromEnvironment("https");
  ASSERT_TRUE(proxy.has_value() && proxy->has_value());
  EXPECT_EQ((*proxy)->server, "proxy.corp:3128");
  EXPECT_EQ((*proxy)->bypass, "intra.example;*.intra.example");

  ScopedEnv bare("HTTPS_PROXY", "proxy.corp:8080");
  EXPECT_EQ((*proxyFromEnvironment("https"))->server, "proxy.corp:8080");
}

TEST_F(ProxyFromEnvironment, SetVariablesThatNameNoProxyForTheSchemeMeanDirect) {
  struct Case {
    const char* https;
    const char* http;
    const char* noProxy;
  };
  const Case cases[] = {
      {nullptr, "http://proxy.corp:3128", nullptr},  // HTTP_PROXY serves http:// only
      {"http://proxy.corp:3128", nullptr, "*"},
      {nullptr, nullptr, "intra.example"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("HTTPS_PROXY", c.https ? std::optional<std::string>(c.https) : std::nullopt);
    ScopedEnv b("HTTP_PROXY", c.http ? std::optional<std::string>(c.http) : std::nullopt);
    ScopedEnv d("NO_PROXY", c.noProxy ? std::optional<std::string>(c.noProxy) : std::nullopt);
    auto proxy = proxyFromEnvironment("https");
    ASSERT_TRUE(proxy.has_value() && proxy->has_value());
    EXPECT_EQ((*proxy)->server, "");
  }
  ScopedEnv http("HTTP_PROXY", "http://proxy.corp:3128");
  EXPECT_EQ((*proxyFromEnvironment("http"))->server, "proxy.corp:3128");
}

TEST_F(ProxyFromEnvironment, RefusesProxiesWindowsCannotSpeakTo) {
  for (const char* value : {"socks5://127.0.0.1:1080", "https://proxy.corp:443", "http://"}) {
    ScopedEnv proxyVar("HTTPS_PROXY", value);
    auto proxy = proxyFromEnvironment("https");
    ASSERT_FALSE(proxy.has_value()) << value;
    EXPECT_EQ(proxy.error().text.rfind("HTTPS_PROXY: ", 0), 0u) << proxy.error().text;
  }
}

}  // namespace
}  // namespace qd
