#include "common/install/layout.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <optional>
#include <vector>

#include "common/base/clock.h"
#include "common/files/crash_point.h"
#include "common/files/disk_watch.h"
#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"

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
  return isTimestamp(stamp) ? stamp : std::string_view();
}

// "1.26.10" of "app-v1.26.10-20260214-093005" (its time stamp already found).
std::string_view versionOf(std::string_view name) {
  constexpr std::string_view kPrefix = "app-v";
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + 16) return {};
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - 16);
}

// Dot-separated parts compared as numbers where both are digits (leading zeros aside), as
// text otherwise; a version that runs out of parts first is the older.
std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    if (a.empty() || b.empty()) return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    const size_t aDot = std::min(a.find('.'), a.size());
    const size_t bDot = std::min(b.find('.'), b.size());
    std::string_view aPart = a.substr(0, aDot), bPart = b.substr(0, bDot);
    if (isDigits(aPart) && isDigits(bPart)) {
      aPart.remove_prefix(std::min(aPart.find_first_not_of('0'), aPart.size()));
      bPart.remove_prefix(std::min(bPart.find_first_not_of('0'), bPart.size()));
      if (auto bySize = aPart.size() <=> bPart.size(); bySize != 0) return bySize;
    }
    if (auto byText = aPart <=> bPart; byText != 0) return byText;
    a.remove_prefix(std::min(aDot + 1, a.size()));
    b.remove_prefix(std::min(bDot + 1, b.size()));
  }
  return std::strong_ordering::equal;
}

constexpr std::string_view kStarted = "started";
constexpr std::string_view kComplete = "complete ";

bool holdsTheApplication(std::string_view dir) {
  return exists(joinPath(dir, "router.php")) && exists(joinPath(dir, "index.php")) &&
         exists(joinPath(dir, "health.php"));
}

// A version folder that a run may carry storage from: the application is there (its three
// entry files go in last) and the run that made it finished, or its state file was damaged
// after it (unknown), or, without a state file, an older installer made it.
bool isComplete(std::string_view dir, const VersionState& state) {
  return state.mark != VersionMark::started && holdsTheApplication(dir);
}

// The directory that a whole active-app.txt.new names, or nothing. Whole: it ends with the
// line end that the writer puts last, so a stop in the middle of its write is never followed.
std::string pendingPointerTarget(std::string_view root) {
  const std::string pending = temporarySibling(joinPath(root, kActiveAppFile), ".new");
  auto content = readSmallFile(pending);
  if (!content || !content->ends_with("\r\n")) return {};
  const std::string_view text = trimSpace(*content);
  if (text.empty() || hasControlCharacter(text)) return {};
  const std::string named(text);
  return cleanPath(isAbsolute(named) ? named : joinPath(root, named));
}

}  // namespace

std::string versionStateFile(std::string_view appDir) { return std::string(appDir) + ".state"; }

VersionState versionState(std::string_view appDir) {
  auto content = readSmallFile(versionStateFile(appDir));
  if (!content) {
    if (isNotExist(content.error())) return {};
    // Past the cap: no state file of ours is that long, so its content is damaged. Anything
    // else (a folder of that name, a file held without sharing) may still say "started".
    return {content.error().code == 0 ? VersionMark::damaged : VersionMark::started};
  }
  const std::string_view text = trimSpace(*content);
  if (text == kStarted) return {VersionMark::started};
  if (!text.starts_with(kComplete)) return {VersionMark::damaged};
  const std::string_view digits = text.substr(kComplete.size());
  std::uint64_t counter = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
  if (error != std::errc() || end != digits.data() + digits.size()) return {VersionMark::damaged};
  return {VersionMark::complete, counter};
}

Status markVersionStarted(std::string_view appDir) {
  return writeAtomic(versionStateFile(appDir), std::string(kStarted) + "\r\n");
}

Status markVersionComplete(std::string_view root, std::string_view appDir) {
  std::uint64_t highest = 0;
  const std::string versions = joinPath(root, "versions");
  if (auto names = matchingDirectories(versions, "app-v*")) {
    for (const std::string& name : *names) {
      highest = std::max(highest, versionState(joinPath(versions, name)).counter);
    }
  }
  const std::string state = versionStateFile(appDir);
  if (auto written = writeAtomic(state, format("%s%d\r\n", kComplete, highest + 1)); !written) return written;
  // From here on the folder counts as finished, as a folder that a pointer names does.
  noteDisk({DiskChange::pointed, state, appDir});
  return {};
}

void discardStartedVersion(std::string_view appDir) {
  if (!removeTree(appDir)) return;
  crashPoint("started-version-removed", appDir);
  (void)removeEntry(versionStateFile(appDir));
}

std::vector<std::string> discardStartedVersions(std::string_view root) {
  std::vector<std::string> discarded;
  const std::string versions = joinPath(root, "versions");
  auto names = matchingDirectories(versions, "app-v*");
  if (!names) return discarded;
  const std::string named = pointerTarget(root, kActiveAppFile);
  for (const std::string& name : *names) {
    const std::string dir = joinPath(versions, name);
    // Only a state file that says so in full: one that cannot be read may belong to a
    // finished version that a scanner holds.
    auto state = readSmallFile(versionStateFile(dir));
    if (!state || trimSpace(*state) != kStarted) continue;
    if (!named.empty() && equalFold(cleanPath(named), dir)) continue;
    discardStartedVersion(dir);
    if (!exists(dir)) discarded.push_back(dir);
  }
  return discarded;
}

namespace {

// Calls `each` with every user file below `storage`. A file that cannot be reached ends the
// walk: what was seen until then counts.
template <typename Each>
void forEachUserFile(std::string_view storage, Each each) {
  if (!exists(storage)) return;
  (void)walkTree(storage, [&](const WalkEntry& entry) -> Status {
    const std::string_view name = std::string_view(entry.relative).substr(entry.relative.find_last_of("\\/") + 1);
    if (entry.info.kind == EntryKind::directory || name.starts_with('.')) return {};
    each(entry);
    return {};
  });
}

// `a` holds every file of `b` and more.
bool holdsMore(const FoldedNames& a, const FoldedNames& b) {
  return a.size() > b.size() && std::ranges::includes(a, b);
}

}  // namespace

std::uint64_t newestUserWork(std::string_view storage) {
  std::uint64_t newest = 0;
  forEachUserFile(storage, [&](const WalkEntry& entry) { newest = std::max(newest, entry.info.modified); });
  return newest;
}

FoldedNames userFiles(std::string_view storage) {
  FoldedNames names;
  forEachUserFile(storage, [&](const WalkEntry& entry) { names.insert(lowerCase(entry.relative)); });
  return names;
}

std::string newestCompleteApp(std::string_view root, std::string* why) {
  const std::string versions = joinPath(root, "versions");
  auto names = matchingDirectories(versions, "app-v*");
  if (!names) return {};
  struct Candidate {
    std::string name;
    VersionState state;
    std::uint64_t work = 0;
    FoldedNames files;
  };
  std::vector<Candidate> candidates;
  for (const std::string& name : *names) {
    if (timestampOf(name).empty()) continue;
    const std::string dir = joinPath(versions, name);
    const VersionState state = versionState(dir);
    if (!isComplete(dir, state)) continue;
    const std::string storage = joinPath(dir, "storage");
    candidates.push_back({name, state, newestUserWork(storage), userFiles(storage)});
  }
  // A storage that another one holds whole, and more, is not where the user last worked,
  // however new its files' dates.
  std::erase_if(candidates, [&](const Candidate& candidate) {
    return std::ranges::any_of(candidates, [&](const Candidate& other) { return holdsMore(other.files, candidate.files); });
  });
  if (candidates.empty()) return {};
  // The user's newest file first; then marked versions by their counter, then by the time
  // stamp, then by the version number.
  const auto older = [](const Candidate& a, const Candidate& b) {
    if (a.work != b.work) return a.work < b.work;
    const bool aMarked = a.state.mark == VersionMark::complete;
    const bool bMarked = b.state.mark == VersionMark::complete;
    if (aMarked != bMarked) return bMarked;
    if (a.state.counter != b.state.counter) return a.state.counter < b.state.counter;
    if (auto byStamp = timestampOf(a.name) <=> timestampOf(b.name); byStamp != 0) return byStamp < 0;
    return compareVersions(versionOf(a.name), versionOf(b.name)) < 0;
  };
  const Candidate& newest = *std::ranges::max_element(candidates, older);
  if (why != nullptr) {
    const auto sameWork = std::ranges::count(candidates, newest.work, &Candidate::work);
    *why = newest.work == 0
               ? "ninguna versión completa tiene archivos del usuario; se toma la última instalada"
           : sameWork == 1
               ? "es la versión completa cuyo storage tiene el archivo del usuario modificado más "
                 "recientemente"
               : "tiene los archivos del usuario más recientes, como otras; entre ellas, la última "
                 "instalada";
    if (newest.state.mark == VersionMark::damaged) *why += " (su archivo de estado está dañado)";
    if (newest.state.mark == VersionMark::none) *why += " (la dejó una versión anterior del instalador)";
  }
  return joinPath(versions, newest.name);
}

PreviousApp previousApp(std::string_view root) {
  if (pointerLost(root, kActiveAppFile)) {
    if (const std::string pending = pendingPointerTarget(root);
        !pending.empty() && isComplete(pending, versionState(pending))) {
      // Only an installer leaves a whole ".new": it ran after any removal, so its version, not a
      // storage a removal kept, is where the user worked last.
      return {pending, true, false, "la nombra entero active-app.txt.new"};
    }
    std::string why;
    if (std::string newest = newestCompleteApp(root, &why); !newest.empty()) {
      return {newest, true, true, why};
    }
    return {activeApp(root), false, true, {}};
  }
  return {activeApp(root), false, false, {}};
}

std::vector<std::string> previousStorages(std::string_view root, const PreviousApp& previous) {
  const std::string storage = joinPath(previous.dir, "storage");
  const std::string kept = joinPath(root, kKeptStorageDir);
  const bool keptThere = exists(kept);
  if (!exists(storage)) return keptThere ? std::vector{kept} : std::vector<std::string>{};
  if (!keptThere) return {storage};
  return previous.pointerLost ? std::vector{kept, storage} : std::vector{storage, kept};
}

std::string previousStorage(std::string_view root, const PreviousApp& previous) {
  const std::vector<std::string> storages = previousStorages(root, previous);
  return storages.empty() ? joinPath(previous.dir, "storage") : storages.front();
}

Status recoverActiveApp(std::string_view root, const PreviousApp& previous) {
  if (!previous.recovered) return {};
  if (auto written = writePointer(root, kActiveAppFile, previous.dir); !written) return written;
  crashPoint("pointer-recovered", previous.dir);
  return {};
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
  const std::string pointer = joinPath(root, name);
  if (auto written = writeAtomic(pointer, *relative + "\r\n"); !written) return written;
  noteDisk({DiskChange::pointed, pointer, target});
  return {};
}

Status writeAtomic(std::string_view path, std::string_view content, const FoldedNames& siblings) {
  if (auto made = createDirectories(parentDir(path)); !made) return made;
  // A leftover from a stopped run is overwritten here, never read. Unlike a copy's (copyTree),
  // this temporary file may take a name that is there: writeAtomic writes only files of ours
  // (pointers, stamps, php.ini, the programs, the tree's own files) into folders of ours, and
  // a stale active-app.txt.new passed over instead would later be followed by recovery.
  const std::string temporary = temporaryAvoiding(path, siblings);
  if (auto written = writeFile(temporary, content); !written) return written;  // flushed
  crashPoint("written", path);
  // One move, never a removal first: the path holds the old content or the new one at every
  // instant, also when the move fails.
  if (auto moved = moveReplace(temporary, path); !moved) return moved;
  crashPoint("renamed", path);
  return {};
}

Result<std::string> moveAside(std::string_view program, std::string_view aside) {
  if (auto found = statPath(program); !found) {
    if (isNotExist(found.error())) return std::string();
    return std::unexpected(found.error());
  }
  for (int n = 1;; ++n) {
    const std::string asideName = std::string(aside) + format(".%d.old", n);
    if (exists(asideName)) continue;  // an earlier copy, still running
    if (auto moved = moveReplace(program, asideName); !moved) return std::unexpected(moved.error());
    return asideName;
  }
}

int removeAsideLeftovers(std::string_view aside) {
  const std::string folder = parentDir(aside);
  const std::string_view name = aside.substr(aside.find_last_of('\\') + 1);
  const auto leftovers = matchingFiles(folder, std::string(name) + ".*.old");
  if (!leftovers) return 0;
  int removed = 0;
  // A copy that still runs cannot be deleted; it is tried again next time.
  for (const std::string& leftover : *leftovers) {
    if (!removeEntry(joinPath(folder, leftover))) continue;
    ++removed;
    crashPoint("leftover-removed", leftover);
  }
  return removed;
}

Result<std::string> moveLauncherAside(std::string_view root) {
  const std::string launcher = joinPath(root, kLauncherFile);
  return moveAside(launcher, launcher);
}

int removeLauncherLeftovers(std::string_view root) { return removeAsideLeftovers(joinPath(root, kLauncherFile)); }

std::string removalAside(std::string_view root) { return joinPath(parentDir(root), kRemovalFile); }

}  // namespace qd
