#include "installer/mode.h"

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/base/version.h"

namespace qd::installer {

std::string_view detectMode(std::string_view root) {
  const std::string stamp = joinPath(root, "version.txt");
  if (auto info = statPath(stamp); !info && isNotExist(info.error())) {
    return exists(kLegacyRoot) ? kModeMigration : kModeFresh;
  }
  // The stamp exists, or could not even be queried: it is not this build's.
  // A read failure leaves nothing to compare, which is an update too.
  // So is a file past the small-file cap, which is never read whole.
  const std::string content = readSmallFile(stamp).value_or(std::string{});
  return trimSpace(content) == kVersion ? kModeRepair : kModeUpdate;
}

}  // namespace qd::installer
