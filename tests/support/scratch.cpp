/*
 * Gives tests real files and settings to work on, and undoes them through destructors. Scratch
 * directories, the legacy root and replaced environment variables are each tied to an object's
 * lifetime, while the free functions write, date, list and read the files in between. Directory
 * cleanup goes through removeTree, which lifts read-only marks before it deletes. Paths arrive as
 * UTF-8 and are widened for the Windows and std::filesystem calls.
 */
#include "tests/support/scratch.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd::test {
namespace fs = std::filesystem;
namespace {

fs::path native(std::string_view path) { return fs::path(toWide(path)); }

}  // namespace

ScratchDir::ScratchDir() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  static std::atomic<int> counter{0};
  // Process id plus counter gives names such as qd-test-4120-0, then qd-test-4120-1, so
  // directories alive at once do not collide. Windows reuses process ids, so leftovers under the
  // same name are cleared before the directory is made.
  path_ = joinPath(toUtf8(temp), format("qd-test-%d-%d", GetCurrentProcessId(), counter++));
  removeTree(path_);
  makeDirectory(path_);
}

ScratchDir::~ScratchDir() { removeTree(path_); }

std::string ScratchDir::operator/(std::string_view relative) const {
  return joinPath(path_, relative);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  const std::wstring wide = toWide(name_);
  // Without a buffer the call returns the size needed, terminator included: 1 for a variable set
  // to nothing, 0 for one that is not set. In the second case previous_ stays empty and the
  // destructor unsets the variable again.
  if (GetEnvironmentVariableW(wide.c_str(), nullptr, 0) > 0) previous_ = getEnv(name_);
  SetEnvironmentVariableW(wide.c_str(), value ? toWide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  SetEnvironmentVariableW(toWide(name_).c_str(), previous_ ? toWide(*previous_).c_str() : nullptr);
}

LegacyRootGuard::LegacyRootGuard() { removeTree(kLegacyRoot); }
LegacyRootGuard::~LegacyRootGuard() { removeTree(kLegacyRoot); }

void writeText(std::string_view path, std::string_view content) {
  fs::create_directories(native(path).parent_path());
  // Binary mode keeps "\n" from reaching the disk as "\r\n".
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

void makeDirectory(std::string_view path) { fs::create_directories(native(path)); }

void makeReadOnly(std::string_view path) {
  const std::wstring wide = toWide(path);
  SetFileAttributesW(wide.c_str(), GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_READONLY);
}

void writeWorkedOn(std::string_view path, std::string_view content, int minutesAgo) {
  writeText(path, content);
  // Counted back from one fixed instant, so that two files given the same minutes are dated
  // alike to the last 100 ns, and any file a run writes now is newer than all of them.
  const SYSTEMTIME base{2026, 2, 6, 14, 9, 30, 5, 0};
  FILETIME fixed{};
  SystemTimeToFileTime(&base, &fixed);
  ULARGE_INTEGER when{};
  when.LowPart = fixed.dwLowDateTime;
  when.HighPart = fixed.dwHighDateTime;
  // File times count units of 100 ns, 10,000,000 to the second, so minutesAgo = 2 takes off
  // 1,200,000,000.
  when.QuadPart -= static_cast<std::uint64_t>(minutesAgo) * 60 * 10'000'000ull;
  const FILETIME modified{when.LowPart, when.HighPart};
  HANDLE file = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  // The null arguments leave the creation and last access times as they are.
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &modified));
  CloseHandle(file);
}

std::vector<std::string> namesIn(std::string_view directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(toWide(directory))) {
    names.push_back(toUtf8(entry.path().filename().wstring()));
  }
  // Directory iteration promises no order, so sorting lets tests compare against a fixed list.
  std::ranges::sort(names);
  return names;
}

std::string readText(std::string_view path) {
  auto content = readFile(path);
  EXPECT_TRUE(content.has_value()) << content.error().text;
  return content.value_or("");
}

void removeTree(std::string_view path) {
  // Through the programs' own walk and removal, which take paths beyond 260 characters
  // (std::filesystem here does not).
  const std::string absolute = absolutePath(path).value_or(std::string(path));
  (void)walkTree(absolute, [](const WalkEntry& entry) -> Status {
    // Windows refuses to delete a read-only file, such as one makeReadOnly has marked, so
    // attributes are reset before the removal below.
    SetFileAttributesW(toWide(extendedLengthPath(entry.path, "")).c_str(), FILE_ATTRIBUTE_NORMAL);
    return {};
  });
  (void)qd::removeTree(absolute);
}

}  // namespace qd::test
