#include "launcher/paths.h"

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"

namespace qd::launcher {

bool pathInsideRoot(std::string_view path) { return resolveWithin(path, rootDir()).has_value(); }

std::string pointerDir(std::string_view name, std::string_view fallback) {
  const std::string root = rootDir();
  const std::string target = pointerTarget(root, name);
  // The launcher starts a server on what the pointer names, so unlike the installer it
  // refuses anything outside the install root.
  if (!target.empty() && pathInsideRoot(target) && exists(target)) return cleanPath(target);
  return joinPath(root, fallback);
}

std::string activeAppDir() { return pointerDir(kActiveAppFile, kDefaultAppDir); }

std::string activeRuntimeDir() { return pointerDir(kActiveRuntimeFile, kDefaultRuntimeDir); }

}  // namespace qd::launcher
