#include "installer/removal_deploy.h"

#include "common/files/crash_point.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/install/uninstall_entry.h"
#include "installer/embedded.h"

namespace qd::installer {

Status registerRemoval(std::string_view root, const Clock& clock, const ProgramImage& image) {
  // The entry names the program: without a whole one there is nothing to list.
  if (!isWhole(image)) return fail("desinstalador incompleto");
  // Removal programs that put themselves aside beside the root and have ended since.
  if (removeAsideLeftovers(removalAside(root)) > 0) crashPoint("leftovers-removed", parentDir(root));
  if (auto written = writeAtomic(joinPath(root, kRemovalFile), image.bytes); !written) return written;
  if (auto registered = registerUninstall(root, clock); !registered) return registered;
  crashPoint("entry-registered");
  return {};
}

Status registerRemoval(std::string_view root, const Clock& clock) {
  return registerRemoval(root, clock, {embedded::removalImage(), embedded::removalImageSha256()});
}

}  // namespace qd::installer
