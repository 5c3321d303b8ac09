#include "installer/migrate.h"

#include <string>

#include "common/files/copy.h"
#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"

namespace qd::installer {
namespace {

// A pair is copied whole or not at all: it is assembled beside its destination and renamed
// into place only when complete. A pair left half-copied in its place would be skipped by
// every later run, and the application would open an incomplete data folder.
Status copyPair(const std::string& source, const std::string& destination) {
  auto found = statPath(destination);
  if (found || !isNotExist(found.error())) return {};  // never merged into what is there

  const std::string assembling = destination + ".new";
  if (exists(assembling)) {  // an interrupted run's
    if (auto cleared = removeTree(assembling); !cleared) return cleared;
    crashPoint("pair-cleared", destination);
  }
  if (auto copied = copyTree(source, assembling, false); !copied) {
    (void)removeTree(assembling);
    return copied;
  }
  if (!exists(assembling)) return {};  // no source: nothing copied, nothing created
  crashPoint("pair-assembled", destination);
  if (auto moved = moveReplace(assembling, destination); !moved) return moved;
  crashPoint("pair-renamed", destination);
  return {};
}

}  // namespace

Status migrateLegacy(std::string_view root, std::string_view appDir) {
  if (!exists(kLegacyRoot)) return {};
  const std::string legacyApp = legacyActiveApp();
  const std::pair<std::string, std::string> pairs[] = {
      {joinPath(legacyApp, "data"), joinPath(root, "data")},
      {joinPath(kLegacyRoot, "secure"), joinPath(root, "secure")},
      {joinPath(legacyApp, "storage"), joinPath(appDir, "storage")},
  };
  for (const auto& [source, destination] : pairs) {
    if (auto copied = copyPair(source, destination); !copied) return copied;
  }
  return {};
}

}  // namespace qd::installer
