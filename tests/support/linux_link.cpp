#include "tests/support/linux_link.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/text.h"

namespace qd::test {
namespace {

// Wine's own export: the Linux path of a Windows path (allocated on the process heap).
std::string linuxPath(std::string_view path) {
  using Convert = char* (*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* converted = convert(toWide(path).c_str());
  if (converted == nullptr) return {};
  std::string out = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

}  // namespace

void makeLinuxSymlink(std::string_view target, std::string_view link) {
  const std::string from = linuxPath(target), to = linuxPath(link);
  ASSERT_FALSE(from.empty() || to.empty()) << "not running under Wine: " << link;
  // A Linux program started from Wine runs, but its starter gets no handle to wait on: the
  // link's appearance is the sign that ln has run.
  std::vector<std::string> arguments{"-s", from, to};
  std::wstring line = toWide(commandLine("/bin/ln", arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  const std::wstring wide = toWide(link);
  for (int waited = 0; GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) {
    ASSERT_LT(waited, 600) << "ln made no link at " << link;
    Sleep(100);
  }
}

}  // namespace qd::test
