#include "common/net/download.h"

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "tests/support/https_fixture.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::kPayloadDigest;
using test::kPayloadSize;
using test::ScopedEnv;

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

class DownloadTest : public testing::Test {
 protected:
  test::HttpsFixture server = test::httpsFixture();
  test::ScratchDir dir;
  std::string dest = dir / "descargas\\php.zip";
  std::string part = dest + ".part";
  // Neither the environment's proxy nor the Windows setting of the machine running the tests.
  ScopedEnv https{"HTTPS_PROXY", std::nullopt};
  ScopedEnv http{"HTTP_PROXY", std::nullopt};
  ScopedEnv noProxy{"NO_PROXY", std::nullopt};

  std::string url(std::string_view route) const { return server.trusted + "/" + std::string(route); }
  // An earlier complete file, which a failed download must leave alone.
  void placeOldDestination() { test::writeText(dest, "versión anterior"); }
  void expectOldDestinationAndNoPart() {
    EXPECT_EQ(test::readText(dest), "versión anterior");
    EXPECT_FALSE(exists(part));
  }
  std::string proxyLog() const { return exists(server.proxyLog) ? test::readText(server.proxyLog) : ""; }
};

TEST_F(DownloadTest, AcceptsTheVerifiedFileWhateverTheDigestsLetterCaseOrTheRedirects) {
  const std::pair<const char*, std::string> cases[] = {
      {"files/payload.bin", std::string(kPayloadDigest)},
      {"redirect/payload.bin", std::string(kPayloadDigest)},
      {"files/payload.bin", upper(kPayloadDigest)},
  };
  for (const auto& [route, digest] : cases) {
    placeOldDestination();
    auto result = download(url(route), dest, digest);
    ASSERT_TRUE(result.has_value()) << route << ": " << result.error().text;
    EXPECT_EQ(statPath(dest)->size, kPayloadSize) << route;
    EXPECT_FALSE(exists(part)) << route;
  }
}

TEST_F(DownloadTest, ReportsTheBytesReceivedOfTheAnnouncedLengthUpToTheEnd) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest, kDownloadTimeLimit,
                         [&](std::uint64_t done, std::uint64_t total) { heard.emplace_back(done, total); });
  ASSERT_TRUE(result.has_value()) << result.error().text;
  ASSERT_FALSE(heard.empty());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].second, kPayloadSize);
    if (i > 0) {
      EXPECT_LT(heard[i - 1].first, heard[i].first);
    }
  }
  EXPECT_EQ(heard.back().first, kPayloadSize);
  // Every read is heard, not only every chunk gathered for the file: TLS hands the body over
  // in records of at most 16 KiB, so a slow line still moves the figures many times per MiB.
  EXPECT_GE(heard.size(), kPayloadSize / (16 * 1024));
}

TEST_F(DownloadTest, SendsOnlyItsUserAgentAndCreatesMissingParents) {
  const std::string deep = dir / "uno\\dos\\agente.txt";
  const std::string sent = "User-Agent: QuilveraDo-Setup/1.26.6\nCookie: None\n";
  auto result = download(url("agent"), deep,
                         "89dea9cce5f434fb364f9928c62aedd207a8ce87f63097117867159fa5cd993c");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(test::readText(deep), sent);
}

TEST_F(DownloadTest, AnyFinalStatusButOkFailsWithoutWritingAnything) {
  for (const int status : {206, 404, 500}) {
    placeOldDestination();
    auto result = download(url("status/" + std::to_string(status) + "/payload.bin"), dest,
                           kPayloadDigest);
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error().text, "descarga HTTP " + std::to_string(status));
    expectOldDestinationAndNoPart();
  }
  EXPECT_EQ(httpStatusText(404), "descarga HTTP 404");
}

// The error names the digest of what arrived, whichever side is wrong.
TEST_F(DownloadTest, ADigestMismatchNamesWhatArrivedAndWritesNothing) {
  const struct {
    const char* what;
    std::string route, expected, arrived;
  } cases[] = {
      {"a truncated body", "truncated/payload.bin", std::string(kPayloadDigest),
       std::string(test::kPayloadHalfDigest)},
      {"a wrong expected digest", "files/payload.bin", std::string(64, '0'), std::string(kPayloadDigest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placeOldDestination();
    auto result = download(url(c.route), dest, c.expected);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "SHA-256 no coincide: " + c.arrived);
    expectOldDestinationAndNoPart();
  }
}

TEST_F(DownloadTest, AnEarlierPartFileIsTruncatedAndReused) {
  test::writeText(part, std::string(3 * kPayloadSize, 'x'));
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(statPath(dest)->size, kPayloadSize);
  EXPECT_FALSE(exists(part));
}

TEST_F(DownloadTest, TheDeadlineCutsAServerThatNeverAnswersOrNeverFinishes) {
  for (const char* route : {"silent", "trickle/payload.bin"}) {
    placeOldDestination();
    const auto start = std::chrono::steady_clock::now();
    auto result = download(url(route), dest, kPayloadDigest, 2s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value()) << route;
    EXPECT_EQ(result.error().text,
              "GET " + url(route) + ": la descarga no terminó en 2 segundos");
    EXPECT_EQ(result.error().code, static_cast<std::uint32_t>(ERROR_WINHTTP_TIMEOUT));
    // That the deadline ended it is the error above; the time only has to tell it from the
    // servers' own ends (the silent one answers after 120 s, the trickle takes longer), with
    // room for a loaded machine.
    EXPECT_GE(took, 2s) << route;
    EXPECT_LT(took, 60s) << route;
    expectOldDestinationAndNoPart();
  }
}

TEST_F(DownloadTest, RefusesACertificateTheSystemDoesNotTrustOrThatNamesAnotherHost) {
  const std::string port = server.trusted.substr(server.trusted.rfind(':'));
  for (const std::string& address :
       {server.untrusted + "/files/payload.bin", "https://localhost" + port + "/files/payload.bin"}) {
    auto result = download(address, dest, kPayloadDigest);
    ASSERT_FALSE(result.has_value()) << address;
    EXPECT_EQ(result.error().text.rfind("GET " + address + ": ", 0), 0u) << result.error().text;
    EXPECT_NE(result.error().code, 0u);
    EXPECT_FALSE(exists(dest));
    EXPECT_FALSE(exists(part));
  }
}

TEST_F(DownloadTest, RefusesPlainHttp) {
  const std::string address = "http://127.0.0.1:1/payload.bin";
  auto result = download(address, dest, kPayloadDigest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "GET " + address + ": solo se descarga por HTTPS");
}

TEST_F(DownloadTest, GoesThroughTheEnvironmentsProxyUnlessNoProxyNamesTheHost) {
  const std::string target = server.trusted.substr(std::string_view("https://").size());
  {
    ScopedEnv proxy("HTTPS_PROXY", "http://" + server.proxy);
    test::writeText(server.proxyLog, "");
    auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(proxyLog(), "CONNECT " + target + "\n");

    ScopedEnv except("NO_PROXY", "127.0.0.1");
    test::writeText(server.proxyLog, "");
    result = download(url("files/payload.bin"), dest, kPayloadDigest);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(proxyLog(), "");
  }
  ScopedEnv unusable("HTTPS_PROXY", "socks5://" + server.proxy);
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text,
            "HTTPS_PROXY: solo se admite un proxy http://, no socks5://" + server.proxy);
}

struct SizeLimitCase {
  const char* route;
  std::uint64_t limit;
  const char* error;  // nullptr: the download succeeds
};

class DownloadSizeLimitTest : public DownloadTest,
                              public testing::WithParamInterface<SizeLimitCase> {
 protected:
  // The routes that announce their length ("huge" declares 5 GiB and sends it).
  bool announced() const { return GetParam().route != std::string_view("endless"); }
};

// A body longer than the limit, announced or received, fails and leaves no file behind. An
// announced one is refused before a byte of the body is read: the progress hears nothing (a
// reader that only counted would write up to the limit first, and fail with the same text).
TEST_P(DownloadSizeLimitTest, RefusesMoreThanTheLimit) {
  placeOldDestination();
  std::uint64_t heard = 0;
  auto result = download(url(GetParam().route), dest, kPayloadDigest, kDownloadTimeLimit,
                         [&](std::uint64_t done, std::uint64_t) { heard = done; },
                         GetParam().limit);
  if (GetParam().error == nullptr) {
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(statPath(dest)->size, kPayloadSize);
    EXPECT_EQ(heard, kPayloadSize);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, GetParam().error);
    expectOldDestinationAndNoPart();
    if (announced()) {
      EXPECT_EQ(heard, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadSizeLimitTest,
    testing::Values(
        SizeLimitCase{"files/payload.bin", 1 << 20, nullptr},  // exactly the limit
        SizeLimitCase{"files/payload.bin", (1 << 20) - 1, "descarga demasiado grande: más de 1 MB"},
        SizeLimitCase{"huge", kDownloadSizeLimit, "descarga demasiado grande: más de 256 MB"},
        SizeLimitCase{"huge", 1 << 20, "descarga demasiado grande: más de 1 MB"},
        SizeLimitCase{"endless", 1 << 20, "descarga demasiado grande: más de 1 MB"},
        SizeLimitCase{"endless", 3 << 20, "descarga demasiado grande: más de 3 MB"}),
    [](const testing::TestParamInfo<SizeLimitCase>& info) {
      return std::string(info.param.route == std::string_view("endless") ? "Endless" : "Announced") +
             std::to_string(info.index);
    });

TEST(DownloadSizeLimit, IsWhatARuntimeArchiveNeeds) {
  EXPECT_EQ(kDownloadSizeLimit, 256u << 20);
  EXPECT_EQ(tooLargeText(kDownloadSizeLimit), "descarga demasiado grande: más de 256 MB");
}

struct ContentLengthCase {
  const char* header;
  std::optional<std::uint64_t> length;
};

TEST(ParseContentLength, ReadsDecimalNumbersThatFit) {
  const ContentLengthCase cases[] = {
      {"1048576", 1048576},
      {" 5368709120 ", 5368709120ull},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseContentLength(c.header), c.length) << c.header;
}

// Credentials written in HTTPS_PROXY, a "/" unencoded in the password or everything
// percent-encoded, leave the proxy's address as it is: the download goes through it. (That
// the proxy then receives them, and what a refusal looks like, only a real Windows shows:
// Wine's WinHTTP sends no proxy credentials on a tunnel and waits for ever after a 407.)
TEST_F(DownloadTest, CredentialsInTheProxysUrlLeaveItsAddressAlone) {
  const std::string target = server.trusted.substr(std::string_view("https://").size());
  for (const std::string& proxyUrl :
       {"http://jose:pa/ss@" + server.proxy, "http://%6Aose:p%40%2Fss@" + server.proxy + "/"}) {
    ScopedEnv proxy("HTTPS_PROXY", proxyUrl);
    test::writeText(server.proxyLog, "");
    // Well above what the download takes: a proxy that held the tunnel back would end the
    // test with an error instead of a wait.
    auto result = download(url("files/payload.bin"), dest, kPayloadDigest, 60s);
    EXPECT_TRUE(result.has_value()) << proxyUrl << ": " << result.error().text;
    EXPECT_EQ(proxyLog().rfind("CONNECT " + target, 0), 0u) << proxyLog();
  }
}

// The user's Internet settings as Windows keeps them (the "Connections" blob): a named proxy.
class WindowsProxySetting {
 public:
  explicit WindowsProxySetting(std::string_view proxy) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    std::string blob;
    auto add32 = [&blob](std::uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
    add32(0x46);  // the settings' version mark
    add32(1);     // change counter
    add32(0x3);   // direct connections allowed, and a named proxy
    add32(static_cast<std::uint32_t>(proxy.size()));
    blob += proxy;
    add32(0);  // no bypass list
    add32(0);  // no PAC script
    EXPECT_EQ(RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()),
                             static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
  }
  ~WindowsProxySetting() {
    RegDeleteValueW(key_, L"DefaultConnectionSettings");
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kConnections =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  HKEY key_ = nullptr;
};

TEST_F(DownloadTest, WithoutProxyVariablesTheProxyWindowsIsSetToUseServes) {
  WindowsProxySetting setting(server.proxy);
  test::writeText(server.proxyLog, "");
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(proxyLog(), "CONNECT " + server.trusted.substr(std::string_view("https://").size()) + "\n");

  // The environment, when it says anything, wins over the Windows setting.
  ScopedEnv except("NO_PROXY", "127.0.0.1");
  test::writeText(server.proxyLog, "");
  result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(proxyLog(), "");
}

TEST_F(DownloadTest, WhenTheRenameFailsThePartFileStays) {
  test::writeText(dest + "\\ocupado.txt", "x");  // the destination is a directory in use
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text.rfind("mover " + part + " a " + dest + ": ", 0), 0u)
      << result.error().text;
  EXPECT_EQ(statPath(part)->size, kPayloadSize);
}

TEST_F(DownloadTest, APartNameThatCannotBeCreatedFailsBeforeAnythingIsWritten) {
  placeOldDestination();
  test::makeDirectory(part);
  auto result = download(url("files/payload.bin"), dest, kPayloadDigest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text.rfind("crear " + part + ": ", 0), 0u) << result.error().text;
  EXPECT_EQ(test::readText(dest), "versión anterior");
}

}  // namespace
}  // namespace qd
