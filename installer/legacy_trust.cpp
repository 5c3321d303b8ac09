/*
 * Decides whether paths in the older layout could have been changed by an account other than the
 * user and the system's own. Both entry points build a flat list of paths, outermost folder first,
 * and hand it to one check that reads each path's descriptor and stops at the first problem. The
 * answer is the reason as text, so nullopt is the good result, and a failed tree walk or
 * descriptor read counts as a reason too.
 */
#include "installer/legacy_trust.h"

#include <algorithm>
#include <vector>

#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/files/security.h"
#include "common/base/text.h"

namespace qd::installer {
namespace {

// The folders from `legacyRoot` down to `dir`, both included.
std::vector<std::string> foldersDownTo(std::string_view legacyRoot, std::string_view dir) {
  std::vector<std::string> paths;
  std::string folder = cleanPath(legacyRoot);
  paths.push_back(folder);
  auto relative = relativePath(legacyRoot, dir);
  // Takes one path element per pass: for C:\A and C:\A\runtime\php, rest goes from "runtime\php"
  // to "php" to empty, which lists C:\A, C:\A\runtime and C:\A\runtime\php.
  for (std::string_view rest = relative ? std::string_view(*relative) : ""; !rest.empty();) {
    const size_t end = rest.find('\\');
    folder = joinPath(folder, rest.substr(0, end));
    // An element that leaves the folder unchanged must not list it twice.
    if (folder != paths.back()) paths.push_back(folder);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return paths;
}

// The folders from `legacyRoot` down to `runtimeDir` and its "ext", then php.exe and the
// DLLs that PHP loads from those two folders.
std::vector<std::string> whatWouldRun(std::string_view legacyRoot, std::string_view runtimeDir) {
  std::vector<std::string> paths = foldersDownTo(legacyRoot, runtimeDir);
  const std::string ext = joinPath(runtimeDir, "ext");
  const bool hasExt = exists(ext);
  if (hasExt) paths.push_back(ext);
  paths.push_back(joinPath(runtimeDir, "php.exe"));
  for (const std::string& dir : hasExt ? std::vector{std::string(runtimeDir), ext}
                                       : std::vector{std::string(runtimeDir)}) {
    auto dlls = matchingFiles(dir, "*.dll");
    if (!dlls) continue;  // the folder's own descriptor is judged anyway
    // Sorted so that the same files give the same first reason, whatever order the listing came
    // in.
    std::ranges::sort(*dlls);
    for (const std::string& name : *dlls) paths.push_back(joinPath(dir, name));
  }
  return paths;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The first of `paths` that someone untrusted may change, said, or nullopt.
std::optional<std::string> firstDistrusted(const std::vector<std::string>& paths, std::string_view userSid,
                                           const DescriptorReader& read) {
  const std::vector<std::string> trusted{std::string(userSid), std::string(kAdministratorsSid),
                                         std::string(kSystemSid),
                                         std::string(kTrustedInstallerSid)};
  for (const std::string& path : paths) {
    auto descriptor = read(path);
    // An unreadable descriptor ends the check with its error as the reason; skipping it would let
    // an unjudged path pass.
    if (!descriptor) return descriptor.error().text;
    auto writers = untrustedWriters(*descriptor, trusted);
    if (!writers) return writers.error().text;
    if (!writers->empty()) {
      return format("otras cuentas pueden modificar %s (%s)", path, joined(*writers));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> legacyRuntimeDistrust(std::string_view legacyRoot,
                                                 std::string_view runtimeDir,
                                                 std::string_view userSid,
                                                 const DescriptorReader& read) {
  return firstDistrusted(whatWouldRun(legacyRoot, runtimeDir), userSid, read);
}

std::optional<std::string> legacyTreeDistrust(std::string_view legacyRoot, std::string_view target,
                                              std::string_view userSid,
                                              const DescriptorReader& read) {
  // The chain stops at the parent because the walk supplies the entries from the target on.
  std::vector<std::string> paths = foldersDownTo(legacyRoot, parentDir(target));
  // What the folder holds is copied too; a link inside is judged itself, never followed.
  auto walked = walkTree(target, [&](const WalkEntry& entry) -> Status {
    // Only collected here: judging starts once the walk has succeeded, so a walk error is reported
    // ahead of any distrusted folder.
    paths.push_back(entry.path);
    return {};
  });
  if (!walked) return walked.error().text;
  return firstDistrusted(paths, userSid, read);
}

}  // namespace qd::installer
