#include "tests/support/linux_link.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process/process.h"
#include "common/base/text.h"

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

// Starts a Linux program: it runs, but its starter gets no handle to wait on.
bool startLinux(const wchar_t* program, const std::vector<std::string>& arguments) {
  std::wstring line = toWide(commandLine(toUtf8(program), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

// Waits until Windows sees `path` or stops seeing it: the sign that the Linux program ran.
bool waitUntil(std::string_view path, bool present) {
  const std::wstring wide = toWide(path);
  for (int waited = 0; waited < 600; ++waited) {
    if ((GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace

void makeLinuxSymlink(std::string_view target, std::string_view link) {
  const std::string from = linuxPath(target), to = linuxPath(link);
  ASSERT_FALSE(from.empty() || to.empty()) << "not running under Wine: " << link;
  ASSERT_EQ(GetFileAttributesW(toWide(link).c_str()), INVALID_FILE_ATTRIBUTES) << "already there: " << link;
  // -T: never a link inside `link` when that names a directory already.
  ASSERT_TRUE(startLinux(L"Z:\\bin\\ln", {"-sT", from, to})) << GetLastError();
  ASSERT_TRUE(waitUntil(link, true)) << "ln made no link at " << link;
}

void removeLinuxSymlink(std::string_view link) {
  const std::string path = linuxPath(link);
  ASSERT_FALSE(path.empty()) << "not running under Wine: " << link;
  ASSERT_TRUE(startLinux(L"Z:\\bin\\rm", {"-f", path})) << GetLastError();
  ASSERT_TRUE(waitUntil(link, false)) << "rm left the link at " << link;
}

}  // namespace qd::test
