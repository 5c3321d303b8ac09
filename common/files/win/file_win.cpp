/*
 * Opens files by Win32 handle and reads, writes, renames and flushes them. The ways of opening
 * differ in access, sharing and what they do with a name already taken, but each gives a File that
 * owns its handle and keeps the path for its error texts. Reads and writes carry their own offset,
 * so none depends on where the last one stopped. Changes are reported to noteDisk once they have
 * succeeded, and a closed or moved-from File holds INVALID_HANDLE_VALUE.
 */
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/files/disk_watch.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/files/security.h"
#include "common/base/text.h"
#include "common/files/win/flush.h"
#include "common/files/win/long_path.h"

namespace qd {
namespace {

std::unexpected<Error> lastError(std::string_view operation, std::string_view path) {
  return std::unexpected(systemError(operation, path, GetLastError()));
}

// Splits the offset into the two halves Win32 wants: 0x180000000 becomes OffsetHigh 1 and Offset
// 0x80000000.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

Result<File> File::create(std::string_view path) {
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("crear", path);
  // CREATE_ALWAYS succeeds on an existing file too and then leaves ERROR_ALREADY_EXISTS as the
  // last error, which is how a truncated file is told from a new one.
  noteDisk({.change = DiskChange::created, .path = path, .replaced = GetLastError() == ERROR_ALREADY_EXISTS});
  return File(h, std::string(path));
}

// CREATE_NEW fails if the name is taken. DELETE access is what renameNoReplace() needs, since it
// renames through this same handle.
Result<File> File::createHeld(std::string_view path) {
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("crear", path);
  noteDisk({.change = DiskChange::created, .path = path});
  return File(h, std::string(path));
}

Result<File> File::createPrivate(std::string_view path) {
  auto user = currentUserSid();
  if (!user) return std::unexpected(user.error());
  // Protected: no entry of the folder's joins the one for the user's account alone.
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide("D:P(A;;FA;;;" + *user + ")").c_str(),
                                                            SDDL_REVISION_1, &raw, nullptr)) {
    return lastError("crear", path);
  }
  // Frees the descriptor on every way out, but only after CreateFileW has used it and lastError
  // has read the code.
  const auto freeDescriptor = [](PSECURITY_DESCRIPTOR d) { LocalFree(d); };
  const std::unique_ptr<void, decltype(freeDescriptor)> descriptor(raw, freeDescriptor);
  SECURITY_ATTRIBUTES security{sizeof security, raw, FALSE};
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &security,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("crear", path);
  noteDisk({.change = DiskChange::created, .path = path});
  return File(h, std::string(path));
}

// Sharing writes lets a file be read while its writer still has it open.
Result<File> File::openRead(std::string_view path) {
  HANDLE h =
      CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("abrir", path);
  return File(h, std::string(path));
}

// Without FILE_SHARE_WRITE this fails while another handle has the file open for writing, and
// keeps new writers out until this one closes.
Result<File> File::openReadLocked(std::string_view path) {
  HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("abrir", path);
  return File(h, std::string(path));
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) return lastError("consultar", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Reads until the buffer is full or the file ends, so a count below the buffer's size means the
// end was reached, not an error. A buffer of 2.5 GiB takes reads of 1, 1 and 0.5 GiB, as the count
// must fit a DWORD.
Result<std::size_t> File::readAt(std::uint64_t offset, std::span<char> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED position = at(offset + done);
    const DWORD chunk = static_cast<DWORD>(std::min(buffer.size() - done, kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data() + done, chunk, &got, &position)) {
      // With an explicit offset, reading at or past the end is reported as this error rather than
      // as zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError("leer", path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Status File::writeAt(std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = at(offset + done);
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxChunk));
    DWORD wrote = 0;
    if (!WriteFile(handle_, bytes.data() + done, chunk, &wrote, &position)) {
      return lastError("escribir", path_);
    }
    // A write that succeeds but moves nothing would repeat this loop forever, so it counts as a
    // fault.
    if (wrote == 0) return std::unexpected(systemError("escribir", path_, ERROR_WRITE_FAULT));
    done += wrote;
  }
  noteDisk({DiskChange::written, path_});
  return {};
}

Status File::flush() { return flushHandle(handle_, path_); }

Status File::renameNoReplace(std::string_view to) {
  const std::wstring target = longPath(to);
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  // The name lies at the end of the structure, NUL included.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // With this FALSE a file already at the target makes the rename fail instead of being
  // overwritten.
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  // The length is in bytes and leaves the NUL out; the room for it comes from the FileName element
  // inside the structure.
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target.begin(), target.end(), info->FileName);
  if (!SetFileInformationByHandle(handle_, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return std::unexpected(systemError("mover", format("%s a %s", path_, to), GetLastError()));
  }
  noteDisk({DiskChange::moved, path_, to});
  // Changed only after the rename worked, and before the flush, whose error should name the file
  // where it now is.
  path_ = std::string(to);
  // The rename is metadata of this very file: flushing it puts the new name on the disk.
  return flush();
}

Status File::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return {};
  // The handle is given up before the result is known, so the destructor cannot close it a second
  // time even when this fails.
  if (!CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return lastError("cerrar", path_);
  return {};
}

}  // namespace qd
