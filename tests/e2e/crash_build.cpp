#include "tests/e2e/crash_build.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

#include "common/crash_point.h"
#include "common/env.h"
#include "common/layout.h"
#include "common/text.h"
#include "tests/support/disk_ledger.h"

namespace qd::test {
namespace {

constexpr UINT kCrashedStatus = 86;

std::mutex reached;  // points come from the flushing threads too
DiskLedger* ledger = nullptr;

std::string_view lastElement(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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
    for (const std::string& path : ledger->unflushed()) text += "unflushed\t" + path + "\n";
  }
  appendTo("QD_DISK_REPORT", text);
}

void atCrashPoint(std::string_view point, std::string_view subject) {
  static const std::string wanted = getEnv("QD_CRASH_POINT");
  const std::string key =
      subject.empty() ? std::string(point) : std::string(point) + ":" + std::string(lastElement(subject));
  std::lock_guard lock(reached);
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
  std::lock_guard lock(reached);
  writeReport(true);
  ledger = nullptr;
}

}  // namespace qd::test
