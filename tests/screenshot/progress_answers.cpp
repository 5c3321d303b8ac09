// Asks the progress window, over and over, whether it answers, while the installer's own code
// does long work through the real desktop and clock:
//   progress_answers.exe URL DIGEST SCRATCH RESULT.txt
// 1. a verified download of URL (a server slowed to 100 KB/s) into SCRATCH\descarga\php.zip;
// 2. installApp into SCRATCH\raiz, which carries over the large storage of
//    SCRATCH\raiz\versions\anterior (prepared by the script).
// Another thread sends WM_NULL to the window every 20 ms with SendMessageTimeoutW and a limit of
// 100 ms. RESULT.txt gets one line per phase with the figures, then "ok" or one line per fault.
// Run by progress_answers.sh under Xvfb.
#include <windows.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/net/download.h"
#include "common/desktop/progress.h"
#include "common/base/text.h"
#include "installer/deploy.h"
#include "installer/progress_texts.h"

namespace {

constexpr UINT kAnswerLimitMs = 100;
// The window must have been asked about once per 100 ms of the time it was seen (asks come
// every 20 ms), and a few times at least: fewer means the asking itself was held up, and its
// silence would prove nothing. How long each phase lasts depends on the machine.
constexpr int kMinimumAnswers = 5;
constexpr long long kAskEveryMsAtMost = 100;

struct Watch {
  int answered = 0;
  int unanswered = 0;
  long long slowestMs = 0;
  long long seenMs = 0;  // from the first sighting of the window to the last
  long long firstSeenAtMs = -1;  // since the phase began
  std::string missed;  // when the first unanswered asks came, in ms since the first one
};

// Pings every window of the progress window's class until `stop`, from its own thread.
class Pinger {
 public:
  Pinger() : thread_([this] { run(); }) {}
  Watch stop() {
    stopping_ = true;
    thread_.join();
    return watch_;
  }

 private:
  void run() {
    const auto begin = std::chrono::steady_clock::now();
    while (!stopping_) {
      if (const HWND window = FindWindowW(L"QuilveraDoProgress", nullptr)) {
        const auto start = std::chrono::steady_clock::now();
        if (!firstSeen_) {
          firstSeen_ = start;
          watch_.firstSeenAtMs =
              std::chrono::duration_cast<std::chrono::milliseconds>(start - begin).count();
        }
        watch_.seenMs = std::chrono::duration_cast<std::chrono::milliseconds>(start - *firstSeen_).count();
        DWORD_PTR result = 0;
        const LRESULT sent = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL,
                                                 kAnswerLimitMs, &result);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        if (sent != 0) {
          ++watch_.answered;
          if (took > watch_.slowestMs) watch_.slowestMs = took;
        } else if (IsWindow(window)) {
          // The window is there and did not answer in time.
          if (++watch_.unanswered <= 5) {
            watch_.missed += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      start - begin)
                                                      .count());
          }
        }
      }
      Sleep(20);
    }
  }

  std::atomic<bool> stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> firstSeen_;
  Watch watch_;
  std::thread thread_;
};

// The system's clock, but with the progress window's delay behind it once the report starts:
// the window then shows at the first figure, and lives for the whole phase however fast this
// machine does the work.
class ShownAtOnceClock final : public qd::Clock {
 public:
  qd::LocalTime now() const override { return system_.now(); }
  // The first reading is the report's start; every later one is a delay further on.
  std::uint64_t ticksMs() const override {
    return system_.ticksMs() + (started_.exchange(true) ? qd::kProgressDelayMs : 0);
  }

 private:
  qd::SystemClock system_;
  mutable std::atomic<bool> started_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::string url = qd::toUtf8(argv[1]), digest = qd::toUtf8(argv[2]);
  const std::string scratch = qd::toUtf8(argv[3]);
  std::vector<std::string> lines, faults;
  qd::WindowsDesktop desktop;
  qd::SystemClock clock;

  const auto phase = [&](const char* name, qd::ProgressReport::Describe describe,
                         auto&& work) {
    Pinger pinger;
    const auto start = std::chrono::steady_clock::now();
    const auto sinceStart = [&](std::chrono::steady_clock::time_point t) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    };
    // When the work gave its first figure, and how long showing it held the work up.
    long long firstFigureMs = -1, firstFigureTookMs = -1;
    qd::Status done;
    {
      const ShownAtOnceClock shownAtOnce;
      qd::ProgressReport report(desktop, shownAtOnce, describe);
      const qd::ProgressFn shown = report.callback();
      done = work([&](std::uint64_t done, std::uint64_t total) {
        const auto call = std::chrono::steady_clock::now();
        shown(done, total);
        if (firstFigureMs < 0) {
          firstFigureMs = sinceStart(call);
          firstFigureTookMs = sinceStart(std::chrono::steady_clock::now()) - firstFigureMs;
        }
      });
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    const Watch watch = pinger.stop();
    char line[400];
    std::snprintf(line, sizeof line,
                  "%s: %.1f s, first figure at %lld ms (shown in %lld ms), window first seen at "
                  "%lld ms and seen %lld ms, %d answers, slowest %lld ms, %d unanswered%s%s",
                  name, seconds.count(), firstFigureMs, firstFigureTookMs, watch.firstSeenAtMs,
                  watch.seenMs, watch.answered, watch.slowestMs, watch.unanswered,
                  watch.missed.empty() ? "" : " (ms into the phase:", watch.missed.empty() ? "" : (watch.missed + ")").c_str());
    lines.emplace_back(line);
    if (!done) faults.push_back(std::string(name) + " failed: " + done.error().text);
    if (watch.unanswered > 0) {
      faults.push_back(std::string(name) + ": the window did not answer within 100 ms");
    }
    if (watch.answered < std::max<long long>(kMinimumAnswers, watch.seenMs / kAskEveryMsAtMost)) {
      faults.push_back(std::string(name) + ": the window was asked too few times");
    }
  };

  phase("download", qd::installer::downloadProgressText, [&](const qd::ProgressFn& onProgress) {
    return qd::download(url, scratch + "\\descarga\\php.zip", digest, qd::kDownloadTimeLimit,
                        onProgress);
  });
  phase("copy", qd::installer::deployProgressText, [&](const qd::ProgressFn& onFile) -> qd::Status {
    const std::vector<qd::installer::TreeEntry> tree = {{"app", true, {}},
                                                        {"app/index.php", false, "<?php"}};
    auto installed = qd::installer::installApp(scratch + "\\raiz", qd::previousApp(scratch + "\\raiz"), clock, tree, onFile);
    if (!installed) return std::unexpected(installed.error());
    return {};
  });
  if (FindWindowW(L"QuilveraDoProgress", nullptr) != nullptr) {
    faults.emplace_back("the window outlived the work");
  }

  FILE* result = _wfopen(argv[4], L"w");
  if (result == nullptr) return 1;
  for (const std::string& line : lines) std::fprintf(result, "%s\n", line.c_str());
  if (faults.empty()) std::fputs("ok\n", result);
  for (const std::string& fault : faults) std::fprintf(result, "%s\n", fault.c_str());
  std::fclose(result);
  return faults.empty() ? 0 : 1;
}
