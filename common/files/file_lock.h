// A lock that every process of this user takes through one file, whatever its logon session:
// a named kernel object lives in one session's namespace (a terminal server gives the same
// account a session per sign-in), a file lives where all of them see it.
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/error.h"

namespace qd {

// The whole file locked with LockFileEx through a handle of this object's own: another handle,
// in this process or any other, does not get it until this one lets go, and a holder that
// ends, however it ends, lets go with it.
class FileLock {
 public:
  // Opens `path`, creating it when missing with an access list that lets this user alone open
  // it (so no other account can hold it, or keep it from us), and tries to lock it for up to
  // `wait`. Not held() when the wait ran out; fails when the file cannot be made or opened
  // (the text names it and why), where waiting longer would not help.
  static Result<FileLock> take(std::string_view path, std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return file_ != nullptr; }

 private:
  explicit FileLock(void* file) : file_(file) {}
  void* file_;  // open only while the lock is held
};

}  // namespace qd
