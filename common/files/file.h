// An open file read and written at explicit offsets, as Go's ReadAt and WriteAt do. There is
// no shared file position, so a writer can fill in a header it wrote earlier and a reader can
// jump between the records of an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd {

class File {
 public:
  // Creates or truncates a normal file, open for reading and writing.
  static Result<File> create(std::string_view path);
  // Creates a normal file that must not exist yet, open for reading and writing, that nobody
  // else may delete, rename or write while it is open: renameNoReplace gives it its final name
  // without letting go of it. Fails with ERROR_FILE_EXISTS when the name is taken.
  static Result<File> createHeld(std::string_view path);
  // Creates a normal file that must not exist yet, open for reading and writing, that only
  // this user's account may open: its access list is its own, nothing inherited from a folder
  // that other accounts may share (a temporary folder shared by policy). Fails with
  // ERROR_FILE_EXISTS when the name is taken.
  static Result<File> createPrivate(std::string_view path);
  static Result<File> openRead(std::string_view path);
  // Opens for reading and, while it stays open, keeps every other handle from writing,
  // renaming or deleting the file: what is read later is what was there when it was checked.
  // Fails when someone already holds it open for writing.
  static Result<File> openReadLocked(std::string_view path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without reporting; call close() to learn whether it worked

  const std::string& path() const { return path_; }
  Result<std::uint64_t> size() const;

  // Reads up to buffer.size() bytes from `offset`; fewer only at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const;
  // Writes all of `bytes` at `offset`, extending the file when needed.
  Status writeAt(std::uint64_t offset, std::string_view bytes);

  // Writes what the file holds through to the disk; a writer does it before anything names
  // the file (a rename, a pointer), so that the name never reaches the disk first.
  Status flush();
  // Renames the file opened by createHeld to `to` while it stays open, so that no other program
  // can take it away in between; fails, changing nothing, when `to` exists. Returns once the
  // new name is on the disk.
  Status renameNoReplace(std::string_view to);
  Status close();
  // Both, the file closed whatever the flush gave; the flush's error wins.
  Status flushAndClose();

 private:
  File(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// Reads `file` from its start to its end in pieces of at most 1 MiB, handing each to `take`.
// The first error, of a read or of `take`, ends it and is returned. The pieces live in one
// buffer per thread: `take` must not call readChunks itself.
Status readChunks(const File& file, const std::function<Status(std::string_view)>& take);

}  // namespace qd
