#include "installer/migrate.h"

#include <string>

#include "common/files/copy.h"
#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"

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

Result<std::vector<std::string>> migrateLegacy(std::string_view root, std::string_view appDir,
                                               std::string_view userSid, const NoteFn& note,
                                               const DescriptorReader& read) {
  std::vector<std::string> refused;
  if (!exists(kLegacyRoot)) return refused;
  const std::string legacyApp = legacyActiveApp();
  const std::pair<std::string, std::string> pairs[] = {
      {joinPath(legacyApp, "data"), joinPath(root, "data")},
      {joinPath(kLegacyRoot, "secure"), joinPath(root, "secure")},
      {joinPath(legacyApp, "storage"), joinPath(appDir, "storage")},
  };
  for (const auto& [source, destination] : pairs) {
    // Judged only where it would be copied: a folder the user has already is never replaced.
    if (!exists(source) || exists(destination)) continue;
    if (auto distrust = legacyTreeDistrust(kLegacyRoot, source, userSid, read)) {
      refused.push_back(*distrust);
      continue;
    }
    if (note) {
      auto descriptor = read(source);
      const Result<std::string> owner =
          descriptor ? ownerOf(*descriptor) : Result<std::string>(std::unexpected(descriptor.error()));
      note(format("Datos de la instalación anterior: %s (propietario %s)", source,
                  owner ? *owner : owner.error().text));
    }
    if (auto copied = copyPair(source, destination); !copied) return std::unexpected(copied.error());
  }
  return refused;
}

}  // namespace qd::installer
