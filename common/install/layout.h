// Where everything lives: the per-user install root, the documents folder, the older
// machine-wide layout, and the pointer files that name the active application and runtime.
// Also writeAtomic, through which every file that another program reads is replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/path.h"
#include "common/base/version.h"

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

// Beside each version folder that a run deploys lies its state file, "<folder>.state" (outside
// the folder, which the local server serves): "started" CR LF from before the first file of
// the tree is written, "complete <n>" CR LF once the storage has been carried over, where n
// is one more than the highest n of the folders completed before. A version is therefore
// never taken for finished while its storage is still missing, and the counter orders the
// versions whatever the clock said when they were made. Folders of older installers have no
// state file. A state file is read with the small-file cap.
std::string versionStateFile(std::string_view appDir);
Status markVersionStarted(std::string_view appDir);
Status markVersionComplete(std::string_view root, std::string_view appDir);

// Takes away a version folder that a run started and did not finish, then its state file, in
// that order, so that a stop half way still leaves it "started", which no run takes: nothing
// named it, and its files are only the tree's and copies. Best effort.
void discardStartedVersion(std::string_view appDir);

// Takes away every folder below root\versions whose state file says "started" and that
// active-app.txt does not name: what runs stopped by a power cut or a full disk left, which
// holds space the next try needs. Called only while the launch lock is held. Gives the
// folders taken away.
std::vector<std::string> discardStartedVersions(std::string_view root);

// What a version folder's state file says.
enum class VersionMark {
  none,        // no state file: an older installer's folder
  started,     // "started", or a state file that exists but cannot be read: not finished
  complete,    // "complete <n>"
  damaged,     // readable but neither (a bad shutdown's NULs, a file past the cap): unknown
};
struct VersionState {
  VersionMark mark = VersionMark::none;
  std::uint64_t counter = 0;
};
VersionState versionState(std::string_view appDir);

// The storage that a removal keeps beside data and secure, root\storage, so that the next
// installation starts from the user's newest files; that installation carries it over and
// then removes it.
inline constexpr std::string_view kKeptStorageDir = "storage";
// Where the installation puts the kept storage once it has carried it, before deleting it: a
// name that no run carries or archives.
inline constexpr std::string_view kCarriedStorageDir = "storage.old";

// The newest last-write time (FILETIME units) of the user's own files below `storage`: every
// file but those whose names begin with a dot (".htaccess", ".gitkeep"), which trees bring,
// ours and older installers' alike. 0 when there is none.
std::uint64_t newestUserWork(std::string_view storage);

// The user's own files below `storage` (as newestUserWork counts them), by their relative
// names folded to lower case.
FoldedNames userFiles(std::string_view storage);

// The newest complete application version below root\versions ("app-v<version>-YYYYMMDD-HHMMSS",
// of any version): the one whose storage holds the user's most recently changed file. Complete:
// it holds router.php, index.php and health.php (which every run writes last), and its state
// file says "complete", is damaged, or is missing (an older installer's folder, which wrote its
// storage before its pointer). A folder whose storage lacks some of the user's files that
// another one holds, and adds none, is passed over: an older installer's copy stopped half
// way, whose files bear the time of the copy, or an older version's. At an equal newest file
// (or none), marked versions come first, by their counter; then by the time stamp of their
// names, and at an equal time stamp by the version in the name, compared number by number
// (1.26.10 after 1.26.9). Empty when there is none. `why`, when given, receives the reason in
// the install log's words.
std::string newestCompleteApp(std::string_view root, std::string* why = nullptr);

// The application that a run replaces: the one that active-app.txt names; when that pointer
// is lost (a run of an older installer stopped between removing it and moving its ".new" into
// place, a removal stopped after it took it away, a scanner holding it), the complete version
// that a whole active-app.txt.new names, then the newest complete version, whose storage the
// user last worked in; otherwise the default. `recovered` says that one of the middle rules
// chose it, and `why` says which and why. `pointerLost` keeps what the pointer said when it was
// read, before anything rewrote it: the order of the storages depends on it (previousStorages).
// A pointer that a whole ".new" names is not lost in that sense: only an installer leaves one,
// so it ran after any removal.
struct PreviousApp {
  std::string dir;
  bool recovered = false;
  bool pointerLost = false;
  std::string why;
};
PreviousApp previousApp(std::string_view root);

// The storage folders that a run carries over and archives, those that exist, in the order in
// which the user last worked in them: the one the user worked in last comes first, and where
// both hold a file with other bytes, its copy keeps the name (carryLaterStorage), nothing of
// either left behind. The previous application's and the one a removal kept (kKeptStorageDir):
// when the pointer named the previous application, the user worked in it after the kept one
// was made (a run that carried the kept one and could not delete it, an older installer's run
// after a removal, which knows nothing of it); when the pointer was lost, a removal took it
// away and then moved the active storage there, so the kept one is the newer. Which storage
// holds more files never decides. Empty when neither exists.
std::vector<std::string> previousStorages(std::string_view root, const PreviousApp& previous);

// The first of previousStorages, or the previous application's storage when there is none.
std::string previousStorage(std::string_view root, const PreviousApp& previous);

// Rewrites active-app.txt at once when `previous` had to be recovered, so that the launcher and
// every later step and run find the same version. Called only while the launch lock is held.
Status recoverActiveApp(std::string_view root, const PreviousApp& previous);

// The legacy application directory: the one named by the legacy pointer file when it lies
// inside the legacy root and holds index.php, otherwise the legacy root's "app".
std::string legacyActiveApp();

// A program of ours that runs cannot be replaced or deleted, but Windows lets its file be
// renamed: it is put aside as "<aside>.<n>.old", in the folder of `aside` (on the program's own
// volume, so that the rename never has to copy), with the first n free. Gives that name, or an
// empty one when there was no program.
Result<std::string> moveAside(std::string_view program, std::string_view aside);

// Deletes every "<aside>.*.old" that no longer runs; the others stay for a later run. Gives how
// many it deleted.
int removeAsideLeftovers(std::string_view aside);

// Where a launcher that was running when it was replaced is put aside: beside itself, as
// "Quilvera Do.exe.<n>.old". Such copies are removed by the next run of either program.
Result<std::string> moveLauncherAside(std::string_view root);
int removeLauncherLeftovers(std::string_view root);

// Where the removal program puts itself aside while it takes the install root apart: in the
// folder that holds the root, as "Desinstalar Quilvera Do.exe.<n>.old" (outside the root, on
// its volume whatever volume the temporary folder is on). Such copies are removed by the next
// run of the installer or of the removal.
std::string removalAside(std::string_view root);

// Writes `target`, relative to `root`, followed by CR LF into the pointer file `name`.
Status writePointer(std::string_view root, std::string_view name, std::string_view target);

// Replaces `path` with `content` through path + ".new", written and flushed to the disk, then
// moved over `path` in one step: a reader, or the next run after a stop at any instant, finds
// the old complete file or the new complete file, never none and never half of one.
// `siblings`: the names that the tree being written puts beside `path` (temporaryAvoiding).
Status writeAtomic(std::string_view path, std::string_view content, const FoldedNames& siblings = {});

}  // namespace qd
