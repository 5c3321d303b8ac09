#include "common/layout.h"

#include <algorithm>

#include "common/crash_point.h"
#include "common/env.h"
#include "common/fs.h"
#include "common/path.h"
#include "common/text.h"

namespace qd {
namespace {

// The trimmed content of a pointer file, empty when it cannot be read or is unusable.
std::string readPointer(std::string_view file) {
  auto content = readSmallFile(file);
  if (!content) return {};
  const std::string_view text = trimSpace(*content);
  // Windows stops reading a path at a NUL, and no directory name holds a control character:
  // such a text would be checked as one path and used as another.
  if (hasControlCharacter(text)) return {};
  return std::string(text);
}

}  // namespace

std::string rootDir() {
  std::string base(trimSpace(getEnv("LOCALAPPDATA")));
  if (base.empty()) base = joinPath(trimSpace(getEnv("USERPROFILE")), "AppData", "Local");
  return joinPath(base, "Norvaly", "QuilveraDo");
}

std::string documentsRoot() {
  return joinPath(trimSpace(getEnv("USERPROFILE")), "Documents", "Quilvera Do");
}

std::string pointerTarget(std::string_view root, std::string_view name) {
  const std::string named = readPointer(joinPath(root, name));
  if (named.empty()) return {};
  // An absolute pointer is kept as written: cleaning it could turn "\\\Windows" (or "//")
  // into another place than the one the file names.
  return isAbsolute(named) ? named : joinPath(root, named);
}

std::string activePointer(std::string_view root, std::string_view name,
                          std::string_view defaultRelative) {
  const std::string target = pointerTarget(root, name);
  if (!target.empty() && exists(target)) return cleanPath(target);
  return joinPath(root, defaultRelative);
}

std::string activeApp(std::string_view root) {
  return activePointer(root, kActiveAppFile, kDefaultAppDir);
}

std::string activeRuntime(std::string_view root) {
  return activePointer(root, kActiveRuntimeFile, kDefaultRuntimeDir);
}

std::optional<std::string> resolveWithin(std::string_view path, std::string_view base) {
  // Windows would stop reading at a NUL and judge a shorter path than this text.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto fullBase = absolutePath(base);
  const auto full = absolutePath(path);
  if (!fullBase || !full) return std::nullopt;
  const std::string cleanBase = cleanPath(*fullBase);
  const std::string clean = cleanPath(*full);
  const std::string lowerBase = lowerCase(cleanBase);
  const std::string lower = lowerCase(clean);
  // "...\QuilveraDo2" merely begins like "...\QuilveraDo": only a separator after it means
  // "below". A drive's root already ends with its separator.
  const std::string below = lowerBase.ends_with('\\') ? lowerBase : lowerBase + '\\';
  if (lower == lowerBase || lower.starts_with(below)) return clean;
  return std::nullopt;
}

bool pointerLost(std::string_view root, std::string_view name) {
  const std::string target = pointerTarget(root, name);
  return target.empty() || !exists(target);
}

namespace {

bool isDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS" at the end of a version directory's name, or nothing.
std::string_view timestampOf(std::string_view name) {
  constexpr size_t kLength = 15;
  if (name.size() <= kLength || name[name.size() - kLength - 1] != '-') return {};
  const std::string_view stamp = name.substr(name.size() - kLength);
  if (stamp[8] != '-' || !isDigits(stamp.substr(0, 8)) || !isDigits(stamp.substr(9))) return {};
  return stamp;
}

}  // namespace

std::string newestCompleteApp(std::string_view root) {
  const std::string versions = joinPath(root, "versions");
  auto names = matchingDirectories(versions, "app-v*");
  if (!names) return {};
  std::string newest, newestStamp;
  for (const std::string& name : *names) {
    const std::string_view stamp = timestampOf(name);
    if (stamp.empty()) continue;
    const std::string dir = joinPath(versions, name);
    if (!exists(joinPath(dir, "router.php")) || !exists(joinPath(dir, "index.php")) ||
        !exists(joinPath(dir, "health.php"))) {
      continue;
    }
    // Names come in byte order: at an equal stamp the later name wins.
    if (newest.empty() || stamp >= newestStamp) {
      newest = dir;
      newestStamp = stamp;
    }
  }
  return newest;
}

PreviousApp previousApp(std::string_view root) {
  if (pointerLost(root, kActiveAppFile)) {
    if (std::string newest = newestCompleteApp(root); !newest.empty()) return {newest, true};
  }
  return {activeApp(root), false};
}

std::string legacyActiveApp() {
  const std::string fallback = joinPath(kLegacyRoot, "app");
  const std::string named = readPointer(joinPath(kLegacyRoot, kActiveAppFile));
  if (named.empty()) return fallback;
  // Judged before anything is opened: following "\\host\share" would already hand the
  // user's credentials to that host, and the older layout never pointed outside its root.
  const auto app = resolveWithin(isAbsolute(named) ? named : joinPath(kLegacyRoot, named),
                                 kLegacyRoot);
  if (app && exists(joinPath(*app, "index.php"))) return *app;
  return fallback;
}

Status writePointer(std::string_view root, std::string_view name, std::string_view target) {
  auto relative = relativePath(root, target);
  if (!relative) return std::unexpected(relative.error());
  return writeAtomic(joinPath(root, name), *relative + "\r\n");
}

Status writeAtomic(std::string_view path, std::string_view content) {
  if (auto made = createDirectories(parentDir(path)); !made) return made;
  // A leftover from a stopped run is overwritten here, never read.
  const std::string temporary = temporarySibling(path, ".new");
  if (auto written = writeFile(temporary, content); !written) return written;  // flushed
  crashPoint("written", path);
  // One move, never a removal first: the path holds the old content or the new one at every
  // instant, also when the move fails.
  if (auto moved = moveReplace(temporary, path); !moved) return moved;
  crashPoint("renamed", path);
  return {};
}

Result<std::string> moveLauncherAside(std::string_view root) {
  const std::string launcher = joinPath(root, kLauncherFile);
  if (auto found = statPath(launcher); !found) {
    if (isNotExist(found.error())) return std::string();
    return std::unexpected(found.error());
  }
  for (int n = 1;; ++n) {
    const std::string aside = launcher + format(".%d.old", n);
    if (exists(aside)) continue;  // an earlier copy, still running
    if (auto moved = moveReplace(launcher, aside); !moved) return std::unexpected(moved.error());
    return aside;
  }
}

void removeLauncherLeftovers(std::string_view root) {
  const auto leftovers = matchingFiles(root, kLauncherAsidePattern);
  if (!leftovers) return;
  // A copy that still runs cannot be deleted; it is tried again next time.
  for (const std::string& name : *leftovers) (void)removeEntry(joinPath(root, name));
}

}  // namespace qd
