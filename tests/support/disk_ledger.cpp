#include "tests/support/disk_ledger.h"

#include <algorithm>
#include <cstdlib>

#include "common/base/path.h"
#include "common/base/text.h"

namespace qd::test {
namespace {

DiskLedger* current = nullptr;

std::string keyOf(std::string_view path) { return lowerCase(cleanPath(path)); }

bool atOrBelow(const std::string& key, const std::string& folder) {
  return key == folder || (key.size() > folder.size() && key.starts_with(folder) &&
                           (folder.ends_with('\\') || key[folder.size()] == '\\'));
}

// A name that our temporaries take: "<target>.new", "<target>.new-<n>" (temporaryAvoiding),
// "<target>.part". A user's file may have such a name too: the ledger then waits to see it
// moved onto its target before it believes it.
bool isTemporaryName(const std::string& key) {
  if (key.ends_with(".new") || key.ends_with(".part")) return true;
  const size_t dash = key.rfind(".new-");
  if (dash == std::string::npos || dash + 5 == key.size()) return false;
  return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(dash) + 5, key.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

DiskLedger::DiskLedger(std::vector<std::string> watchedFolders) {
  for (const std::string& folder : watchedFolders) watched_.push_back(keyOf(folder));
  if (current != nullptr) std::abort();  // one at a time: the watcher is process-wide
  current = this;
  setDiskWatcher(&DiskLedger::receive);
}

DiskLedger::~DiskLedger() {
  setDiskWatcher(nullptr);
  current = nullptr;
}

void DiskLedger::receive(const DiskNote& note) {
  if (current != nullptr) current->take(note);
}

void DiskLedger::faultUnflushedBelow(const std::string& key, std::string_view sentence,
                                     std::string_view name) {
  // Every name that begins with the key: a sibling such as "<folder>.state" sorts between the
  // folder and its files and must not end the search.
  for (auto it = files_.lower_bound(key); it != files_.end() && it->first.starts_with(key); ++it) {
    if (it->second.dirty && atOrBelow(it->first, key)) faults_.push_back(format(sentence, name, it->second.path));
  }
}

void DiskLedger::take(const DiskNote& note) {
  std::lock_guard<Mutex> lock(mutex_);
  changes_.push_back({note.change, std::string(note.path), std::string(note.other), note.replaced});
  const std::string key = keyOf(note.path);
  switch (note.change) {
    case DiskChange::created: {
      const bool watched = std::ranges::any_of(watched_, [&](const std::string& w) { return atOrBelow(key, w); });
      if (note.replaced && watched && !createdHere_.contains(key)) {
        if (isTemporaryName(key)) {
          suspects_[key] = std::string(note.path);
        } else {
          faults_.push_back(format("%s was truncated in place instead of replaced whole", note.path));
        }
      }
      files_[key] = {std::string(note.path), true};
      createdHere_.insert(key);
      break;
    }
    case DiskChange::written:
      files_[key] = {std::string(note.path), true};
      break;
    case DiskChange::flushed:
      files_[key].path = note.path;
      files_[key].dirty = false;
      break;
    case DiskChange::removed:
      files_.erase(key);
      createdHere_.erase(key);
      suspects_.erase(key);
      break;
    case DiskChange::moved: {
      suspects_.erase(key);  // a temporary after all: it took its target's name
      faultUnflushedBelow(key, "%s took its name before %s was on the disk", note.other);
      const std::string to = keyOf(note.other);
      // Whatever had the new name is gone; what was below the old one is now below the new.
      std::erase_if(files_, [&](const auto& entry) { return atOrBelow(entry.first, to); });
      std::map<std::string, Written> moved;
      for (auto it = files_.begin(); it != files_.end();) {
        if (!atOrBelow(it->first, key)) {
          ++it;
          continue;
        }
        const std::string rest = it->first.substr(key.size());
        moved[to + rest] = {std::string(note.other) + rest, it->second.dirty};
        if (createdHere_.erase(it->first) > 0) createdHere_.insert(to + rest);
        it = files_.erase(it);
      }
      files_.merge(moved);
      break;
    }
    case DiskChange::pointed:
      faultUnflushedBelow(keyOf(note.other), "%s names a folder whose %s was not on the disk",
                          note.path);
      break;
  }
}

std::vector<std::string> DiskLedger::faults() const {
  std::lock_guard<Mutex> lock(mutex_);
  return faults_;
}

std::vector<std::string> DiskLedger::truncatedAndLeft() const {
  std::lock_guard<Mutex> lock(mutex_);
  std::vector<std::string> found;
  for (const auto& [key, path] : suspects_) {
    found.push_back(format("%s was truncated in place instead of replaced whole", path));
  }
  return found;
}

std::vector<std::string> DiskLedger::unflushed() const {
  std::lock_guard<Mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [key, written] : files_) {
    if (written.dirty) paths.push_back(written.path);
  }
  return paths;
}

std::vector<DiskLedger::Change> DiskLedger::changes() const {
  std::lock_guard<Mutex> lock(mutex_);
  return changes_;
}

}  // namespace qd::test
