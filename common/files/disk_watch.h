// What the file primitives say about each name they change, so that a test can prove the
// order that makes a stop at any instant safe: a file's data is on the disk before any name
// or pointer leads to it. Only a test installs a watcher; every other build passes straight
// through.
#pragma once

#include <string_view>

namespace qd {

enum class DiskChange {
  created,  // created or truncated for writing (`replaced`: a file of that name was there)
  written,  // bytes written into it
  flushed,  // its data written through to the disk
  moved,    // renamed to `other`, replacing whatever had that name
  removed,  // deleted (a file, or an empty directory)
  pointed,  // the pointer file `path` now names the directory `other`
};

struct DiskNote {
  DiskChange change;
  std::string_view path;
  std::string_view other = {};
  bool replaced = false;
};

// Called on the thread that made the change, possibly several at once.
using DiskWatcher = void (*)(const DiskNote& note);

void setDiskWatcher(DiskWatcher watcher);

void noteDisk(const DiskNote& note);

}  // namespace qd
