/*
 * Opens the lock file with an access list for the current user and polls LockFileEx until the lock
 * is got or the time is up. The open handle is the lock: take() passes it to the FileLock it
 * returns, a move hands it on, and the destructor closes it. A null handle stands for a lock not
 * got or moved away.
 */
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/files/file_lock.h"
#include "common/files/fs.h"
#include "common/files/security.h"
#include "common/base/win/handle.h"
#include "common/files/win/long_path.h"

namespace qd {
namespace {

// How often a held lock is tried again while the caller waits.
constexpr DWORD kPollMs = 50;

// Full control for this user alone, nothing inherited: no other account may open the file.
Result<Handle> openOwnFile(std::string_view path) {
  auto sid = currentUserSid();
  if (!sid) return std::unexpected(sid.error());
  const std::wstring sddl = toWide("D:P(A;;FA;;;" + *sid + ")");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(systemError("preparar los permisos de", path, GetLastError()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Kept before LocalFree, which may change the last error.
  const DWORD code = GetLastError();
  LocalFree(descriptor);
  if (!file.valid()) return std::unexpected(systemError("abrir", path, code));
  return file;
}

}  // namespace

Result<FileLock> FileLock::take(std::string_view path, std::chrono::milliseconds wait) {
  auto file = openOwnFile(path);
  if (!file) return std::unexpected(file.error());
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  for (;;) {
    OVERLAPPED whole{};
    // Asks without blocking, so the loop keeps control of the deadline. The range has the greatest
    // length, so it covers even an empty file.
    if (LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
      return FileLock(file->release());
    }
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      return std::unexpected(systemError("bloquear", path, code));
    }
    const ULONGLONG now = GetTickCount64();
    // Checked after an attempt, so a `wait` of zero still tries once. With 120 ms the tries fall
    // near 0, 50, 100 and 120, the last sleep being cut to 20.
    if (now >= deadline) return FileLock(nullptr);
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kPollMs)));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

FileLock::~FileLock() {
  // Closing the handle lets the lock go with it.
  if (file_ != nullptr) CloseHandle(file_);
}

}  // namespace qd
