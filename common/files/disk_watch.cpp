#include "common/files/disk_watch.h"

#include <atomic>

namespace qd {
namespace {

// Read on the flushing threads while the caller's thread writes: atomic, though it is set
// once before any of them starts.
std::atomic<DiskWatcher> installed{nullptr};

}  // namespace

void setDiskWatcher(DiskWatcher watcher) { installed = watcher; }

void noteDisk(const DiskNote& note) {
  if (DiskWatcher watcher = installed.load(std::memory_order_acquire)) watcher(note);
}

}  // namespace qd
