/*
 * Carries out the path-based file operations: querying, reading, writing, moving, deleting,
 * listing and walking trees. Paths go to Windows through longPath, and failures come back through
 * systemError, which joins the operation, the path and Windows' message and keeps the code that
 * isNotExist() and its siblings test. Listing, matching, deleting and walking share listDirectory,
 * so they see entries in the same byte order. The flag durableWrites is the one piece of shared
 * state: it governs flushHandle, which File and writeFile use, and the write-through of
 * moveReplace.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "common/files/crash_point.h"
#include "common/files/disk_watch.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/files/win/flush.h"
#include "common/base/win/handle.h"
#include "common/files/win/long_path.h"

namespace qd {
namespace {

// Gives the system's text for `code`. FormatMessageW allocates the buffer, so it is released with
// LocalFree; the text is trimmed because system messages end in a line break. A code without a
// message still yields its number, never an empty text.
std::string windowsMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = std::string(trimSpace(toUtf8({buffer, length})));
  if (buffer != nullptr) LocalFree(buffer);
  return text.empty() ? format("error de Windows %d", static_cast<unsigned long>(code)) : text;
}

std::unexpected<Error> lastError(std::string_view operation, std::string_view path) {
  return std::unexpected(systemError(operation, path, GetLastError()));
}

// Atomic because flushes may run on several threads, such as those of FlushQueue, while it is
// read.
std::atomic<bool> durableWrites{true};

}  // namespace

void setDurableWrites(bool on) { durableWrites = on; }

Status flushHandle(void* handle, std::string_view path) {
  // Reports success without noting a flush, so noteDisk hears only of flushes that took place.
  if (!durableWrites) return {};
  if (!FlushFileBuffers(handle)) return lastError("guardar en disco", path);
  noteDisk({DiskChange::flushed, path});
  return {};
}

namespace {

// The high half counts units of 2^32: high 1 and low 5 give 4294967301.
std::uint64_t fileTime(FILETIME t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// What a walk reports for a directory entry; links and junctions are not followed.
EntryInfo entryInfo(const WIN32_FIND_DATAW& data) {
  EntryInfo info;
  const DWORD attributes = data.dwFileAttributes;
  // A link to a directory carries both the directory and the reparse attribute; testing for the
  // second makes it a file, which keeps a walk from leaving the tree or going round in a loop.
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !link ? EntryKind::directory
                                                                : EntryKind::file;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.modified = fileTime(data.ftLastWriteTime);
  return info;
}

struct Listed {
  std::string name;
  EntryInfo info;
};

// The directory's entries whose names match `pattern`, in ascending byte order of their UTF-8
// names.
Result<std::vector<Listed>> listDirectory(std::string_view path, std::string_view pattern = "*") {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(longPath(joinPath(path, pattern)).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    // Windows says this when the folder exists but nothing matches the pattern, so it is an empty
    // list. A missing folder gives ERROR_PATH_NOT_FOUND and stays an error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<Listed>{};
    return lastError("listar", path);
  }
  std::vector<Listed> entries;
  DWORD code = 0;
  do {
    const std::wstring_view name = data.cFileName;
    // These two name the folder itself and its parent; following them would make a walk or
    // removeTree recurse out of its own subtree.
    if (name != L"." && name != L"..") entries.push_back({toUtf8(name), entryInfo(data)});
  } while (FindNextFileW(find, &data));
  // Read before FindClose, which may change it. Only ERROR_NO_MORE_FILES means the listing is
  // complete; anything else must not pass for a shorter folder.
  code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(systemError("listar", path, code));
  // The order Windows returns depends on the file system, so it is fixed here. Bytes are compared,
  // so "B" (0x42) comes before "a" (0x61).
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return entries;
}

// Visits an entry and then, for a directory, recurses into its children in the listed order. Under
// a root holding folder b with c.txt in it, `relative` runs ".", "b", "b\c.txt". The first failure
// passes straight up through all levels.
Status walkFrom(const WalkEntry& entry,
                const std::function<Status(const WalkEntry&)>& visit) {
  if (entry.info.kind != EntryKind::directory) return visit(entry);
  // Listed before it is visited: a folder that cannot be read must not leave, say, an empty
  // copy of itself behind.
  auto entries = listDirectory(entry.path);
  if (!entries) return std::unexpected(entries.error());
  WalkEntry directory = entry;
  // Copied, not moved: the loop below still needs each name to build the child's paths.
  for (const Listed& listed : *entries) directory.names.push_back(listed.name);
  if (auto visited = visit(directory); !visited) return visited;
  for (Listed& listed : *entries) {
    // The root's "." is not made a prefix, so its children are "b" and not ".\b".
    WalkEntry child{joinPath(entry.path, listed.name),
                    entry.relative == "." ? listed.name : entry.relative + "\\" + listed.name,
                    listed.info, {}};
    if (auto walked = walkFrom(child, visit); !walked) return walked;
  }
  return {};
}

}  // namespace

bool isNotExist(const Error& error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND ||
         error.code == ERROR_BAD_NETPATH;
}

bool isAlreadyThere(const Error& error) {
  return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
}

bool isInUse(const Error& error) { return error.code == ERROR_SHARING_VIOLATION; }

// Takes the code as a value, so callers can save it before clean-up calls that would overwrite the
// last error.
Error systemError(std::string_view operation, std::string_view path, std::uint32_t code) {
  return Error{format("%s %s: %s", operation, path, windowsMessage(code)), code};
}

// Describes a link itself, not its target, and reports a link to a directory as a directory,
// unlike entryInfo. Callers that must not follow links have to test the reparse attribute
// themselves, as removeTree does.
Result<EntryInfo> statPath(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(longPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return lastError("consultar", path);
  }
  EntryInfo info;
  info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory
                                                                  : EntryKind::file;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.modified = fileTime(data.ftLastWriteTime);
  return info;
}

Result<std::string> absolutePath(std::string_view path) {
  const std::wstring wide = toWide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0) return lastError("resolver", path);
    // On success the count leaves out the terminator, so it is below the size given. A result of
    // 300 characters first returns 301 for the 260 offered; the second pass gets 300, which is
    // less than 301, and trims to it. It is a loop because the current directory may change
    // between two calls.
    if (got < full.size()) {
      full.resize(got);
      return toUtf8(full);
    }
    full.resize(got);  // too small: `got` is the size needed, terminator included
  }
}

// Any failed query gives false, a denied access as well as a missing file; use statPath with
// isNotExist where the difference matters.
bool exists(std::string_view path) { return statPath(path).has_value(); }

Result<std::string> readFile(std::string_view path) {
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("abrir", path);
  std::string content;
  char buffer[64 * 1024];
  // Reads until a read returns nothing instead of relying on a size asked beforehand, so a file
  // that grows meanwhile is still read to its end.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return lastError("leer", path);
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

Result<std::string> readSmallFile(std::string_view path, std::size_t limit) {
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("abrir", path);
  // One byte past the limit tells a full file from a longer one, whatever its reported size.
  std::string content(limit + 1, '\0');
  std::size_t filled = 0;
  // With a limit of 8192 the buffer is 8193 bytes. A file of 8192 stops at the empty read and
  // passes; a longer one fills the buffer and fails below, after no more than 8193 bytes were
  // read.
  while (filled < content.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1u << 30));
    if (!ReadFile(file.get(), content.data() + filled, want, &got, nullptr)) return lastError("leer", path);
    if (got == 0) break;
    filled += got;
  }
  if (filled > limit) {
    return fail(format("%s está dañado: tiene más de %d bytes", path, static_cast<int>(limit)));
  }
  content.resize(filled);
  return content;
}

Status writeFile(std::string_view path, std::string_view content) {
  // Share mode 0 keeps every other handle out until the content is complete, flushed and closed.
  // An open by someone else meanwhile fails with the sharing violation isInUse() recognises.
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("crear", path);
  // CREATE_ALWAYS leaves ERROR_ALREADY_EXISTS as the last error when it truncated an existing
  // file.
  noteDisk({.change = DiskChange::created, .path = path, .replaced = GetLastError() == ERROR_ALREADY_EXISTS});
  size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file.get(), content.data() + written, chunk, &done, nullptr)) {
      return lastError("escribir", path);
    }
    written += done;
  }
  noteDisk({DiskChange::written, path});
  // Must come before the close, since it needs the open handle.
  if (auto flushed = flushHandle(file.get(), path); !flushed) return flushed;
  if (!file.close()) return lastError("cerrar", path);
  return {};
}

// Works upwards until it meets a folder that exists, then creates on the way back. For C:\a\b\c
// with only C:\a there, it makes b and then c. Folders made before a failure stay.
Status createDirectories(std::string_view path) {
  const std::string clean = cleanPath(path);
  if (auto info = statPath(clean)) {
    if (info->kind == EntryKind::directory) return {};
    // A file holds the name, so no folder can be made there.
    return std::unexpected(systemError("crear la carpeta", clean, ERROR_ALREADY_EXISTS));
  }
  const std::string parent = parentDir(clean);
  // A root is its own parent, and "." is the current directory; either one ends the recursion.
  if (parent != clean && parent != ".") {
    if (auto made = createDirectories(parent); !made) return made;
  }
  if (!CreateDirectoryW(longPath(clean).c_str(), nullptr)) {
    // Saved first, because the statPath below makes calls that may change the last error. If that
    // query fails, the default EntryInfo is a file, so the original error is returned.
    const DWORD code = GetLastError();
    // Someone else may have made it meanwhile.
    if (code == ERROR_ALREADY_EXISTS && statPath(clean).value_or(EntryInfo{}).kind == EntryKind::directory) {
      return {};
    }
    return std::unexpected(systemError("crear la carpeta", clean, code));
  }
  return {};
}

Status removeEntry(std::string_view path) {
  const std::wstring wide = longPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError("borrar", path);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // On a link or junction this removes the link alone and leaves its target as it was.
    if (!RemoveDirectoryW(wide.c_str())) return lastError("borrar", path);
  } else {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      // DeleteFileW refuses a read-only file. Only that bit is cleared; the other attributes are
      // passed on unchanged.
      SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!DeleteFileW(wide.c_str())) return lastError("borrar", path);
  }
  noteDisk({DiskChange::removed, path});
  return {};
}

// Deletes children before their folder, since RemoveDirectoryW takes only an empty one. The first
// failure stops it, and what was deleted by then stays deleted.
Status removeTree(std::string_view path) {
  auto info = statPath(path);
  // Missing counts as done, which also covers an entry that vanished after its folder was listed.
  if (!info) return isNotExist(info.error()) ? Status{} : Status(std::unexpected(info.error()));
  const DWORD attributes = GetFileAttributesW(longPath(path).c_str());
  // statPath calls a link to a directory a directory, so without the second test the contents of
  // its target would be deleted. If the attributes could not be read, every bit is set, and the
  // folder is not entered either.
  if (info->kind == EntryKind::directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto entries = listDirectory(path);
    if (!entries) return std::unexpected(entries.error());
    for (const Listed& entry : *entries) {
      if (auto removed = removeTree(joinPath(path, entry.name)); !removed) return removed;
    }
  }
  if (auto removed = removeEntry(path); !removed) return removed;
  // A stop after any single deletion must leave what is left usable.
  crashPoint("deleted", path);
  return {};
}

Result<std::vector<std::string>> matchingFiles(std::string_view directory,
                                               std::string_view pattern) {
  auto entries = listDirectory(directory, pattern);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  for (const Listed& entry : *entries) {
    // entryInfo calls links files, so a link to a directory is listed here and not by
    // matchingDirectories.
    if (entry.info.kind != EntryKind::directory) names.push_back(entry.name);
  }
  return names;
}

Result<std::vector<std::string>> directoryEntries(std::string_view directory) {
  auto entries = listDirectory(directory);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  // The names can be moved out because the list is dropped and was sorted already.
  for (Listed& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

Result<std::vector<std::string>> matchingDirectories(std::string_view directory,
                                                     std::string_view pattern) {
  auto entries = listDirectory(directory, pattern);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  for (const Listed& entry : *entries) {
    if (entry.info.kind == EntryKind::directory) names.push_back(entry.name);
  }
  return names;
}

Status moveReplace(std::string_view from, std::string_view to) {
  const std::wstring target = longPath(to);
  // Windows refuses to replace a read-only file; the user's copy is replaced all the same.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // Copying to another volume is not allowed by these flags, so such a move fails rather than
  // becoming a copy that could be seen half done.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durableWrites ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(longPath(from).c_str(), target.c_str(), flags)) {
    return std::unexpected(
        systemError("mover", format("%s a %s", from, to), GetLastError()));
  }
  noteDisk({DiskChange::moved, from, to});
  return {};
}

Status walkTree(std::string_view root, const std::function<Status(const WalkEntry&)>& visit) {
  // The root is queried directly because FindFirstFileW cannot describe a drive root such as C:\.
  // Its data is put in the find structure so that entryInfo judges it like any other entry: a root
  // that is a link is visited once, as a file, and not entered.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(longPath(root).c_str(), GetFileExInfoStandard, &data)) {
    return lastError("consultar", root);
  }
  WIN32_FIND_DATAW found{};
  found.dwFileAttributes = data.dwFileAttributes;
  found.nFileSizeHigh = data.nFileSizeHigh;
  found.nFileSizeLow = data.nFileSizeLow;
  found.ftLastWriteTime = data.ftLastWriteTime;
  return walkFrom({std::string(root), ".", entryInfo(found), {}}, visit);
}

Result<AppendFile> AppendFile::open(std::string_view path) {
  // With append access alone, Windows puts each write at the current end of the file, even when
  // other handles append too. OPEN_ALWAYS keeps what is there already.
  HANDLE h = CreateFileW(longPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("abrir", path);
  return AppendFile(h);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // Releases the file held so far before taking the other's; the other is left with the invalid
    // handle, so each handle is closed once.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Status AppendFile::append(std::string_view bytes) {
  DWORD done = 0;
  const BOOL wrote = WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  // Saved before the flush, which may overwrite the last error. The flush here does not depend on
  // setDurableWrites.
  const DWORD writeCode = wrote ? 0 : GetLastError();
  FlushFileBuffers(handle_);
  if (!wrote) return std::unexpected(Error{windowsMessage(writeCode), writeCode});
  return {};
}

}  // namespace qd
