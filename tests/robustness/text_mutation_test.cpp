// Damaged small inputs that the launcher reads from outside: the pointer files, the port file
// and the health answer of whatever listens on a remembered port. Whatever the damage, the
// answer is a safe one: a directory inside the install root, no port or a port that the file
// plainly holds, and "current" only for an answer that carries the three fragments.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/net/net.h"
#include "common/base/text.h"
#include "launcher/health.h"
#include "launcher/paths.h"
#include "launcher/server.h"
#include "tests/launcher/fixture.h"
#include "tests/robustness/mutator.h"

namespace qd {
namespace {

// Inside, decided apart from the launcher's own rule: Windows resolves "." and ".." and the
// form of the path (GetFullPathNameW), Windows compares without letter case
// (CompareStringOrdinal), and the root followed by a separator must begin the path.
bool insideByWindows(const std::string& path, const std::string& root) {
  const auto full = [](const std::string& p) {
    wchar_t buffer[4096];
    const DWORD length = GetFullPathNameW(toWide(p).c_str(), 4096, buffer, nullptr);
    std::wstring out(buffer, length > 0 && length < 4096 ? length : 0);
    while (out.size() > 3 && out.back() == L'\\') out.pop_back();
    return out + L'\\';
  };
  const std::wstring base = full(root), candidate = full(path);
  if (base.size() <= 1 || candidate.size() < base.size()) return false;
  return CompareStringOrdinal(candidate.c_str(), static_cast<int>(base.size()), base.c_str(),
                              static_cast<int>(base.size()), TRUE) == CSTR_EQUAL;
}

class TextMutation : public test::LauncherTest {
 protected:
  const std::uint64_t seed = test::mutationSeed();
  test::Mutator mutator{seed};
  test::CrashReport crashReport;

  std::string caseText(int i) {
    std::string text = format("seed %d case %d: %s", seed, i, mutator.described());
    crashReport.setCase(text);
    return text;
  }
};

TEST_F(TextMutation, APointerLeadsInsideTheInstallRootWhateverItHolds) {
  // An existing directory beside the root, for pointers that climb out to find it.
  test::makeDirectory(home / "AppData\\Local\\Norvaly\\otra");
  const std::vector<std::string> pointers = {
      "versions\\app-v1.26.6-20260214-093005\r\n",
      root + "\\versions\\app-v1.26.6-20260214-093005\r\n",
      "..\\otra\r\n",
      "runtime\\php-v1.26.6\r\n",
  };
  const int cases = test::mutationCount(200);
  for (int i = 0; i < cases; ++i) {
    const std::string content = mutator.damageText(pointers[mutator.below(pointers.size())]);
    const std::string description = caseText(i);
    test::writeText(root + "\\active-app.txt", content);
    test::withWatchdog(10'000, description, [&] {
      const std::string dir = launcher::activeAppDir();
      EXPECT_TRUE(insideByWindows(dir, root)) << description << ": " << dir;
      const std::string installerDir = activeApp(root);
      EXPECT_TRUE(exists(installerDir) || installerDir == root + "\\" + kDefaultAppDir)
          << description << ": " << installerDir;
    });
    if (HasFailure()) return;
  }
}

// True when `content` is the decimal text of `port` with nothing around it but blanks (ASCII
// or, as any byte from 0x80 up may start one, non-ASCII).
bool holdsOnly(std::string_view content, std::uint16_t port) {
  const std::string digits = std::to_string(port);
  const size_t at = content.find(digits);
  if (at == std::string_view::npos) return false;
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; };
  for (size_t i = 0; i < content.size(); ++i) {
    if ((i < at || i >= at + digits.size()) && !blank(content[i])) return false;
  }
  return true;
}

TEST_F(TextMutation, APortFileGivesNoPortOrThePortItPlainlyHolds) {
  const std::vector<std::string> files = {"8787", "8810\r\n", " 65535 ", "1024"};
  const int cases = test::mutationCount(400);
  for (int i = 0; i < cases; ++i) {
    const std::string content = mutator.damageText(files[mutator.below(files.size())]);
    const std::string description = caseText(i);
    test::writeText(launcher::portFile(), content);
    const std::uint16_t port = launcher::readPort();
    if (port != 0) {
      EXPECT_GE(port, 1024) << description;
      EXPECT_TRUE(holdsOnly(content, port)) << description << ": read " << port;
    }
    if (HasFailure()) return;
  }
}

// Answers each connection on a loopback port with the bytes it was last given, then closes.
// The port is the one the system gives, bound before it is known: no other program can take
// it in between. A listener that could not be made is a failure of the test, not an answer.
class LoopbackAnswerer {
 public:
  LoopbackAnswerer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
      ADD_FAILURE() << "no loopback listener: " << WSAGetLastError();
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackAnswerer() {
    stopping_ = true;
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  void answerWith(std::string response) {
    const std::lock_guard lock(mutex_);
    response_ = std::move(response);
  }

 private:
  void serve() {
    while (!stopping_) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, got);
      }
      std::string response;
      {
        const std::lock_guard lock(mutex_);
        response = response_;
      }
      send(client, response.data(), static_cast<int>(response.size()), 0);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::string response_;
  std::thread thread_;
};

TEST_F(TextMutation, AHealthAnswerIsCurrentOnlyWithItsThreeFragments) {
  const std::string body =
      R"({"ok":true,"app":"quilvera-do","version":"1.26.6","database":"ok","schema":3})";
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + format("%d", body.size()) +
          "\r\n" + body + "\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\n" + body,
  };
  LoopbackAnswerer answerer;
  ASSERT_NE(answerer.port(), 0);
  // Undamaged, each answer is current: the answerer and the request work, so the damaged
  // cases below are judged and not merely unanswered.
  for (const std::string& response : answers) {
    answerer.answerWith(response);
    const auto answer = loopbackGet(answerer.port(), "/health.php", {}, {});
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    ASSERT_TRUE(launcher::isCurrentHealthBody(answer->body)) << response;
  }
  const int cases = test::mutationCount(150);
  int current = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string response = mutator.damageText(answers[mutator.below(answers.size())]);
    const std::string description = caseText(i);
    answerer.answerWith(response);
    bool isCurrent = false;
    test::withWatchdog(10'000, description, [&] {
      const auto answer = loopbackGet(answerer.port(), "/health.php", {}, {});
      isCurrent = answer && launcher::isCurrentHealthBody(answer->body);
    });
    if (isCurrent) {
      ++current;
      const std::string lower = lowerCase(response);
      EXPECT_NE(lower.find(R"("ok":true)"), std::string::npos) << description;
      EXPECT_NE(lower.find(R"("app":"quilvera-do")"), std::string::npos) << description;
      EXPECT_NE(lower.find(R"("version":"1.26.6")"), std::string::npos) << description;
    }
    if (HasFailure()) return;
  }
  // Some damage leaves the three fragments whole (a header or the status line spoiled; about
  // one answer in five): some answers must be taken, and some refused.
  EXPECT_GT(current, 0) << "seed " << seed;
  EXPECT_LT(current, cases) << "seed " << seed;
  std::cout << cases << " damaged health answers, " << current << " taken as current\n";
}

}  // namespace
}  // namespace qd
