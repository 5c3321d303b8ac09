#include "tests/e2e/crash_build.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/files/crash_point.h"
#include "common/base/env.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/sync.h"
#include "common/base/text.h"
#include "tests/support/disk_ledger.h"

namespace qd::test {
namespace {

constexpr UINT kCrashedStatus = 86;

Mutex reached;  // points come from the flushing threads too (a slim lock, as in the ledger)
DiskLedger* ledger = nullptr;

// Appends `text` to the file that the variable `name` names, with plain Win32 calls: nothing
// here may pass through the file primitives that the ledger watches.
void appendTo(const char* name, std::string_view text) {
  static const std::string list = getEnv("QD_CRASH_LIST"), report = getEnv("QD_DISK_REPORT");
  const std::string& path = std::string_view(name) == "QD_CRASH_LIST" ? list : report;
  if (path.empty() || text.empty()) return;
  HANDLE file = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void writeReport(bool normalEnd) {
  if (ledger == nullptr) return;
  std::string text;
  for (const std::string& fault : ledger->faults()) text += "fault\t" + fault + "\n";
  if (normalEnd) {
    for (const std::string& fault : ledger->truncatedAndLeft()) text += "fault\t" + fault + "\n";
    for (const std::string& path : ledger->unflushed()) text += "unflushed\t" + path + "\n";
  }
  appendTo("QD_DISK_REPORT", text);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a point concerns, as the tests name it: relative to the install root, the documents
// folder or the temporary folder when it lies below one, with every time stamp
// ("20260214-093005") written "*", so that the same step has the same name in every run.
std::string subjectName(std::string_view subject) {
  std::string text(subject);
  if (isAbsolute(subject)) {
    for (const std::string& base : {rootDir(), documentsRoot(), userTempDir()}) {
      auto relative = relativePath(base, subject);
      if (relative && !relative->starts_with("..")) {
        text = *relative;
        break;
      }
    }
  }
  std::string named;
  for (size_t i = 0; i < text.size();) {
    const bool stamp = i + 15 <= text.size() && text[i + 8] == '-' &&
                       std::all_of(text.begin() + i, text.begin() + i + 8, isDigit) &&
                       std::all_of(text.begin() + i + 9, text.begin() + i + 15, isDigit);
    named += stamp ? "*" : std::string(1, text[i]);
    i += stamp ? 15 : 1;
  }
  return named;
}

void atCrashPoint(std::string_view point, std::string_view subject) {
  static const std::string wanted = getEnv("QD_CRASH_POINT");
  static std::map<std::string, int> seen;
  std::string key =
      subject.empty() ? std::string(point) : std::string(point) + ":" + subjectName(subject);
  std::lock_guard<Mutex> lock(reached);
  // The same step met again in one run (a state file marked "started", then "complete"; a
  // pointer recovered, then moved on) is another write: "#2", "#3"… keep each key to one.
  if (const int before = seen[key]++; before > 0) key += "#" + std::to_string(before + 1);
  appendTo("QD_CRASH_LIST", key + "\t" + std::string(subject) + "\n");
  if (wanted == point || wanted == key) {
    writeReport(false);
    TerminateProcess(GetCurrentProcess(), kCrashedStatus);
  }
}

}  // namespace

CrashBuild::CrashBuild()
    : ledger_(std::make_unique<DiskLedger>(std::vector<std::string>{rootDir(), documentsRoot()})) {
  ledger = ledger_.get();
  setCrashHook(&atCrashPoint);
}

CrashBuild::~CrashBuild() {
  setCrashHook(nullptr);
  std::lock_guard<Mutex> lock(reached);
  writeReport(true);
  ledger = nullptr;
}

}  // namespace qd::test

namespace qd::test {

void CrashDesktop::message(std::string_view title, std::string_view text, unsigned style) {
  real_.message(title, text, style);
}

bool CrashDesktop::ask(std::string_view, std::string_view) { return true; }

Status CrashDesktop::shellExecute(std::string_view verb, std::string_view file,
                                  std::string_view parameters, std::string_view directory,
                                  int showCommand) {
  if (!getEnv("QD_CRASH_NO_LAUNCH").empty()) return {};
  return real_.shellExecute(verb, file, parameters, directory, showCommand);
}

void CrashDesktop::shellChangeNotify(long event, unsigned flags) { real_.shellChangeNotify(event, flags); }

void CrashDesktop::progress(std::string_view text, std::uint64_t done, std::uint64_t total) {
  real_.progress(text, done, total);
}

void CrashDesktop::endProgress() { real_.endProgress(); }

}  // namespace qd::test
