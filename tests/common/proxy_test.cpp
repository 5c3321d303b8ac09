#include "common/net/proxy.h"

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

// A password written in the variable never reaches an error text.
TEST_F(ProxyFromEnvironment, ErrorsShowTheProxyWithItsPasswordMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5://jose:S3cr3t@127.0.0.1:1080",
       "HTTPS_PROXY: solo se admite un proxy http://, no socks5://jose:****@127.0.0.1:1080"},
      {"http://jose:S3cr3t@", "HTTPS_PROXY: proxy sin servidor: http://jose:****@"},
      {"https://jose:pa/ss@proxy.corp:443/",
       "HTTPS_PROXY: solo se admite un proxy http://, no https://jose:****@proxy.corp:443/"},
  };
  for (const auto& [value, error] : cases) {
    ScopedEnv proxyVar("HTTPS_PROXY", value);
    auto proxy = proxyFromEnvironment("https");
    ASSERT_FALSE(proxy.has_value()) << value;
    EXPECT_EQ(proxy.error().text, error);
  }
}

TEST_F(ProxyFromEnvironment, CarriesTheCredentialsWrittenInTheVariable) {
  ScopedEnv proxyVar("HTTPS_PROXY", "http://jose:pa/ss@127.0.0.2:3128");
  auto proxy = proxyFromEnvironment("https");
  ASSERT_TRUE(proxy.has_value() && proxy->has_value());
  EXPECT_EQ((*proxy)->server, "127.0.0.2:3128");
  ASSERT_TRUE((*proxy)->credentials.has_value());
  EXPECT_EQ((*proxy)->credentials->user, "jose");
  EXPECT_EQ((*proxy)->credentials->password, "pa/ss");

  ScopedEnv plain("HTTPS_PROXY", "http://127.0.0.2:3128");
  EXPECT_FALSE((*proxyFromEnvironment("https"))->credentials.has_value());
}

struct ProxyUrlCase {
  const char* value;
  const char* server;
  const char* user;  // nullptr: no credentials
  const char* password;
  const char* masked;
};

class ProxyUrlTest : public testing::TestWithParam<ProxyUrlCase> {};

TEST_P(ProxyUrlTest, SplitsAtTheLastAtSignAndDecodes) {
  const ProxyUrl url = parseProxyUrl(GetParam().value);
  EXPECT_EQ(url.server, GetParam().server);
  if (GetParam().user == nullptr) {
    EXPECT_FALSE(url.credentials.has_value());
  } else {
    ASSERT_TRUE(url.credentials.has_value());
    EXPECT_EQ(url.credentials->user, GetParam().user);
    EXPECT_EQ(url.credentials->password, GetParam().password);
  }
  EXPECT_EQ(maskProxyUrl(GetParam().value), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyUrlTest,
    testing::Values(
        ProxyUrlCase{"http://proxy.corp:3128", "proxy.corp:3128", nullptr, "", "http://proxy.corp:3128"},
        ProxyUrlCase{"proxy.corp:3128/", "proxy.corp:3128", nullptr, "", "proxy.corp:3128/"},
        ProxyUrlCase{"http://jose:S3cr3t@proxy.corp:3128/", "proxy.corp:3128", "jose", "S3cr3t",
                     "http://jose:****@proxy.corp:3128/"},
        ProxyUrlCase{"http://jose:pa/ss@proxy:3128", "proxy:3128", "jose", "pa/ss",
                     "http://jose:****@proxy:3128"},
        ProxyUrlCase{"http://jose:p@ss@proxy:3128", "proxy:3128", "jose", "p@ss",
                     "http://jose:****@proxy:3128"},
        ProxyUrlCase{"http://jos%C3%A9:pa%2Fss%3A%40%25@proxy:3128", "proxy:3128", "josé",
                     "pa/ss:@%", "http://jos%C3%A9:****@proxy:3128"},
        ProxyUrlCase{"http://jose:a:b@proxy:3128", "proxy:3128", "jose", "a:b",
                     "http://jose:****@proxy:3128"},
        ProxyUrlCase{"http://jose@proxy:3128", "proxy:3128", "jose", "", "http://jose@proxy:3128"},
        ProxyUrlCase{"http://jose:@proxy:3128", "proxy:3128", "jose", "", "http://jose:****@proxy:3128"},
        ProxyUrlCase{"http://jose:100%@proxy:3128", "proxy:3128", "jose", "100%",
                     "http://jose:****@proxy:3128"},
        ProxyUrlCase{"jose:S3cr3t@proxy:3128", "proxy:3128", "jose", "S3cr3t", "jose:****@proxy:3128"},
        ProxyUrlCase{"socks5://jose:S3cr3t@127.0.0.1:1080", "127.0.0.1:1080", "jose", "S3cr3t",
                     "socks5://jose:****@127.0.0.1:1080"}));

}  // namespace
}  // namespace qd
