// File system primitives over Win32. Errors name the operation and the path, followed by
// Windows' own description of the failure, and keep the Win32 code. Paths of any length are
// taken: they reach Windows in their extended-length form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace qd {

enum class EntryKind { file, directory };

struct EntryInfo {
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  bool readOnly = false;
  std::uint64_t modified = 0;  // last write, 100 ns units since 1601-01-01 UTC (FILETIME)
};

// True for the failures that mean "there is nothing there": file not found,
// path not found, bad network path.
bool isNotExist(const Error& error);
// True when the error says that another handle holds the file open in a way that excludes this
// one (a sharing violation).
bool isInUse(const Error& error);

// True when the error says that the name to be created is taken already.
bool isAlreadyThere(const Error& error);

// Builds the error for a failed Win32 call: "<operation> <path>: <Windows' message>".
Error systemError(std::string_view operation, std::string_view path, std::uint32_t code);

Result<EntryInfo> statPath(std::string_view path);

// The absolute form of `path`: a relative path is resolved against the current directory and
// "." and ".." are resolved, without looking at the disk.
Result<std::string> absolutePath(std::string_view path);
bool exists(std::string_view path);

Result<std::string> readFile(std::string_view path);

// The files our programs leave for each other (pointers, the port file, the server record)
// hold a line or a few: none comes near this.
inline constexpr std::size_t kSmallFileLimit = 8 * 1024;

// readFile for such a small file: never more than `limit` bytes are read, and a longer file
// fails as damaged (a file of gigabytes must not be loaded whole to find that out).
Result<std::string> readSmallFile(std::string_view path, std::size_t limit = kSmallFileLimit);

// Creates or truncates `path`, writes all of `content` and flushes it to the disk before it
// closes it, so that nothing named after it can reach the disk before it does. On failure the
// partly written file stays where it is; the write error wins over the flush and close errors.
Status writeFile(std::string_view path, std::string_view content);

// Creates the directory with all missing parents; an existing directory is fine.
Status createDirectories(std::string_view path);

// Deletes a file (clearing its read-only attribute first) or an empty directory.
Status removeEntry(std::string_view path);

// Deletes `path` with everything below it; links and junctions are removed, never followed.
// Nothing there is not an error.
Status removeTree(std::string_view path);

// The names of the files (directories left out) in `directory` that match `pattern`, where
// "*" stands for any run of characters and "?" for one, letter case ignored, as Windows
// matches them. No match is an empty list; a directory that cannot be read is an error.
Result<std::vector<std::string>> matchingFiles(std::string_view directory, std::string_view pattern);
// The same for the directories in `directory` (links and junctions left out).
Result<std::vector<std::string>> matchingDirectories(std::string_view directory,
                                                     std::string_view pattern);

// The names of every entry in `directory` (files, directories, links), in ascending byte order.
Result<std::vector<std::string>> directoryEntries(std::string_view directory);

// Moves `from` onto `to` in one MoveFileExW, replacing a file there (a read-only one too), so
// that `to` holds its old content or the new one at every instant, never nothing. Returns once
// the move itself is on the disk (MOVEFILE_WRITE_THROUGH).
Status moveReplace(std::string_view from, std::string_view to);

// The volume that holds `path` (its root, "C:\\", or a mounted folder) and the bytes this
// user may still write there (quotas counted). A path that does not exist yet is judged by the
// nearest folder above it that does.
struct VolumeSpace {
  std::string volume;
  std::uint64_t available = 0;
};
Result<VolumeSpace> volumeSpace(std::string_view path);

// What makes writes survive a power cut: the flushes of writeFile and File::flush and the
// write-through of moveReplace. On unless turned off; only benchmarks turn it off, to show
// what it costs.
void setDurableWrites(bool on);

// One entry met by walkTree: its full path, its path relative to the walk's root ("." for the
// root itself) and what it is. A symbolic link or junction counts as a file: never followed.
struct WalkEntry {
  std::string path;
  std::string relative;
  EntryInfo info;
  // A directory's own entries, as the walk listed them (in the order it visits them next).
  std::vector<std::string> names;
};

// Visits `root` first, then depth first, each directory immediately followed by its own
// entries in ascending byte order of their names. The first error, of the walk (an entry that
// cannot be queried, a directory that cannot be listed) or of `visit`, ends it and is returned.
Status walkTree(std::string_view root, const std::function<Status(const WalkEntry&)>& visit);

// A file opened for appending, closed when the object goes away.
class AppendFile {
 public:
  static Result<AppendFile> open(std::string_view path);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes `bytes` in one call and flushes them to disk.
  Status append(std::string_view bytes);

  // The Win32 handle, still owned by this object (a child process's output is given a copy).
  void* nativeHandle() const { return handle_; }

 private:
  explicit AppendFile(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace qd
