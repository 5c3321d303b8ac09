#include "common/download.h"

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.h"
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

TEST_F(DownloadTest, ATruncatedBodyIsADigestMismatchNamingWhatArrived) {
  placeOldDestination();
  auto result = download(url("truncated/payload.bin"), dest, kPayloadDigest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "SHA-256 no coincide: " + std::string(test::kPayloadHalfDigest));
  expectOldDestinationAndNoPart();
}

TEST_F(DownloadTest, AWrongExpectedDigestReportsTheComputedOne) {
  placeOldDestination();
  auto result = download(url("files/payload.bin"), dest, std::string(64, '0'));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "SHA-256 no coincide: " + std::string(kPayloadDigest));
  expectOldDestinationAndNoPart();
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
    EXPECT_GE(took, 2s) << route;
    EXPECT_LT(took, 10s) << route;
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
