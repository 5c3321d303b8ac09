// Where everything lives: the per-user install root, the documents folder, the older
// machine-wide layout, and the pointer files that name the active application and runtime.
// Also writeAtomic, through which every file that another program reads is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/version.h"

namespace qd {

// The older machine-wide layout; only ever read.
inline constexpr std::string_view kLegacyRoot = "C:\\Quilvera Do";

inline constexpr std::string_view kActiveAppFile = "active-app.txt";
inline constexpr std::string_view kActiveRuntimeFile = "active-runtime.txt";
// Where each pointer leads, relative to the install root, when it names nothing usable.
inline const std::string kDefaultAppDir = "versions\\app-v" + std::string(kVersion);
inline constexpr std::string_view kDefaultRuntimeDir = "runtime\\php";

// The programs and the icon directly in the install root.
inline constexpr std::string_view kLauncherFile = "Quilvera Do.exe";
inline constexpr std::string_view kRemovalFile = "Desinstalar Quilvera Do.exe";
inline constexpr std::string_view kIconFile = "Quilvera Do.ico";

// %LOCALAPPDATA%\Norvaly\QuilveraDo, or %USERPROFILE%\AppData\Local\Norvaly\QuilveraDo when
// LOCALAPPDATA is empty. Creates nothing.
std::string rootDir();

// %USERPROFILE%\Documents\Quilvera Do (not the shell's relocated Documents folder).
std::string documentsRoot();

// The path that the pointer file `name` in `root` names: an absolute text as written, a
// relative one joined with `root`; empty when the file cannot be read, holds only white
// space or holds a control character (a NUL would make Windows see a shorter path than the
// one checked). Not checked; callers clean what they accept.
std::string pointerTarget(std::string_view root, std::string_view name);

// The directory named by the pointer file `name` in `root` when it names something that
// exists, otherwise root joined with `defaultRelative` (not checked).
std::string activePointer(std::string_view root, std::string_view name,
                          std::string_view defaultRelative);
std::string activeApp(std::string_view root);
std::string activeRuntime(std::string_view root);

// The absolute, cleaned form of `path` when it is `base` or lies below it, compared without
// regard to letter case; nullopt otherwise, or when either cannot be made absolute. Decided on
// the text alone: nothing is opened, so a network path is never reached. Links and junctions
// are not resolved.
std::optional<std::string> resolveWithin(std::string_view path, std::string_view base);

// True when the pointer file `name` in `root` is missing, unreadable or empty, or names
// something that does not exist.
bool pointerLost(std::string_view root, std::string_view name);

// The newest complete application version below root\versions, by the time stamp of its name
// ("app-v<version>-YYYYMMDD-HHMMSS", of any version); complete means that it holds router.php,
// index.php and health.php. Empty when there is none.
std::string newestCompleteApp(std::string_view root);

// The application that a run replaces: the one that active-app.txt names; when that pointer
// is lost (a run stopped at the wrong instant on an older installer, a scanner holding its
// ".new"), the newest complete version, whose storage the user last worked in; otherwise the
// default. `recovered` says that the second rule chose it.
struct PreviousApp {
  std::string dir;
  bool recovered = false;
};
PreviousApp previousApp(std::string_view root);

// The legacy application directory: the one named by the legacy pointer file when it lies
// inside the legacy root and holds index.php, otherwise the legacy root's "app".
std::string legacyActiveApp();

// Where a launcher that was running when it was replaced is put aside: Windows lets the file
// of a running program be renamed, never replaced or deleted. Such copies are removed by the
// next run of either program.
inline constexpr std::string_view kLauncherAsidePattern = "Quilvera Do.exe.*.old";

// Renames root\Quilvera Do.exe to the first free "Quilvera Do.exe.<n>.old"; gives that name,
// or an empty one when there was no launcher.
Result<std::string> moveLauncherAside(std::string_view root);

// Deletes every launcher put aside in `root` that no longer runs; the others stay for later.
// Gives how many it deleted.
int removeLauncherLeftovers(std::string_view root);

// Writes `target`, relative to `root`, followed by CR LF into the pointer file `name`.
Status writePointer(std::string_view root, std::string_view name, std::string_view target);

// Replaces `path` with `content` through path + ".new", written and flushed to the disk, then
// moved over `path` in one step: a reader, or the next run after a stop at any instant, finds
// the old complete file or the new complete file, never none and never half of one.
Status writeAtomic(std::string_view path, std::string_view content);

}  // namespace qd
