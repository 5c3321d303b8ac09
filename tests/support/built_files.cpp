/*
 * Chooses between build and kit paths on each call, keeping joined kit paths in a shared, locked
 * store.
 */
#include "tests/support/built_files.h"

#include <deque>
#include <mutex>

#include "common/base/env.h"
#include "common/base/path.h"

namespace qd::test {

std::string kitDir() { return getEnv("QD_KIT_DIR"); }

const char* builtFile(const char* built, const char* inKit) {
  const std::string kit = kitDir();
  if (kit.empty()) return built;
  static std::mutex guard;
  static std::deque<std::string> resolved;  // a deque never moves what it holds
  std::lock_guard lock(guard);
  // Adds an entry even for a repeated path; none is removed, so earlier pointers stay valid.
  return resolved.emplace_back(joinPath(kit, inKit)).c_str();
}

}  // namespace qd::test
