#include "launcher/paths.h"

#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/text.h"

namespace qd::launcher {

bool pathInsideRoot(std::string_view path) {
  const auto root = absolutePath(rootDir());
  const auto target = absolutePath(path);
  if (!root || !target) return false;
  const std::string base = lowerCase(cleanPath(*root));
  const std::string candidate = lowerCase(cleanPath(*target));
  // "...\QuilveraDo2" merely begins like the root: only a backslash after it means "below".
  return candidate == base || candidate.starts_with(base + '\\');
}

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
