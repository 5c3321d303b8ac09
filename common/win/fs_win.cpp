#include <windows.h>

#include <utility>

#include "common/fs.h"
#include "common/path.h"
#include "common/text.h"
#include "common/win/handle.h"

namespace qd {
namespace {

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

}  // namespace

bool isNotExist(const Error& error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND ||
         error.code == ERROR_BAD_NETPATH;
}

Error systemError(std::string_view operation, std::string_view path, std::uint32_t code) {
  return Error{format("%s %s: %s", operation, path, windowsMessage(code)), code};
}

Result<EntryInfo> statPath(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return lastError("consultar", path);
  }
  EntryInfo info;
  info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory
                                                                  : EntryKind::file;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return info;
}

bool exists(std::string_view path) { return statPath(path).has_value(); }

Result<std::string> readFile(std::string_view path) {
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("abrir", path);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return lastError("leer", path);
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

Status writeFile(std::string_view path, std::string_view content) {
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("crear", path);
  size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file.get(), content.data() + written, chunk, &done, nullptr)) {
      return lastError("escribir", path);
    }
    written += done;
  }
  if (!file.close()) return lastError("cerrar", path);
  return {};
}

Status createDirectories(std::string_view path) {
  const std::string clean = cleanPath(path);
  if (auto info = statPath(clean)) {
    if (info->kind == EntryKind::directory) return {};
    return std::unexpected(systemError("crear la carpeta", clean, ERROR_ALREADY_EXISTS));
  }
  const std::string parent = parentDir(clean);
  if (parent != clean && parent != ".") {
    if (auto made = createDirectories(parent); !made) return made;
  }
  if (!CreateDirectoryW(toWide(clean).c_str(), nullptr)) {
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
  const std::wstring wide = toWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError("borrar", path);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(wide.c_str())) return lastError("borrar", path);
    return {};
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!DeleteFileW(wide.c_str())) return lastError("borrar", path);
  return {};
}

Result<std::vector<std::string>> matchingFiles(std::string_view directory,
                                               std::string_view pattern) {
  const std::string query = joinPath(directory, pattern);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(toWide(query).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::unexpected(systemError("buscar", query, code));
  }
  std::vector<std::string> names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(toUtf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(systemError("buscar", query, code));
  return names;
}

Status moveReplace(std::string_view from, std::string_view to) {
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(
        systemError("mover", format("%s a %s", from, to), GetLastError()));
  }
  return {};
}

Result<AppendFile> AppendFile::open(std::string_view path) {
  HANDLE h = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("abrir", path);
  return AppendFile(h);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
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
  const DWORD writeCode = wrote ? 0 : GetLastError();
  FlushFileBuffers(handle_);
  if (!wrote) return std::unexpected(Error{windowsMessage(writeCode), writeCode});
  return {};
}

}  // namespace qd
