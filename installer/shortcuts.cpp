#include "installer/shortcuts.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "common/files/crash_point.h"
#include "common/files/file.h"
#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/sha256.h"
#include "common/process/process.h"
#include "common/desktop/shell_link.h"
#include "common/install/shortcut_files.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "installer/launcher_deploy.h"

namespace qd::installer {
namespace {

// Two shortcuts take the script host a second; one stuck (a desktop on an unreachable share)
// is ended, and the installation goes on with the warning.
constexpr std::chrono::minutes kScriptHostLimit{2};

// VBScript string literals have no escapes: the "\\" of the seventh line is two backslashes,
// which join folder and name with a doubled separator that Windows paths tolerate.
constexpr std::string_view kScriptTemplate =
    "Set sh = CreateObject(\"WScript.Shell\")\n"
    "name = \"Quilvéra Do v%s.lnk\"\n"
    "Set folders = CreateObject(\"Scripting.Dictionary\")\n"
    "folders.Add \"Desktop\", sh.SpecialFolders(\"Desktop\")\n"
    "folders.Add \"Programs\", sh.SpecialFolders(\"Programs\")\n"
    "For Each k In folders.Keys\n"
    "  p = folders.Item(k) & \"\\\\\" & name\n"
    "  Set s = sh.CreateShortcut(p)\n"
    "  s.TargetPath = \"%s\"\n"
    "  s.WorkingDirectory = \"%s\"\n"
    "  s.IconLocation = \"%s,0\"\n"
    "  s.Description = \"Quilvéra Do v%s\"\n"
    "  s.Save\n"
    "Next\n";

std::string shortcutName() { return "Quilvéra Do v" + std::string(kVersion) + ".lnk"; }

// A double quote inside a VBScript string literal is written twice.
std::string vbsString(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted;
}

// UTF-16 little-endian behind a byte-order mark: the script host reads a script without one
// in the ANSI code page, which would turn "é", and any accented path, into other letters.
std::string utf16FileBytes(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const wchar_t unit : toWide(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  return bytes;
}

// The shortcut script, held open until it goes out of scope, then closed and removed;
// whether the removal worked is of no interest.
class HeldScript {
 public:
  explicit HeldScript(File file) : file_(std::move(file)) {}
  HeldScript(const HeldScript&) = delete;
  HeldScript& operator=(const HeldScript&) = delete;
  ~HeldScript() {
    (void)file_.close();
    (void)removeEntry(file_.path());
  }
  const std::string& path() const { return file_.path(); }

 private:
  File file_;
};

// A name taken already means that someone placed a file there under a name nobody could
// foresee; a few tries, then the run says so.
constexpr int kScriptNameTries = 3;

// Writes `bytes` into a new script file in the user's temporary folder, which a policy may
// share between accounts: under a random name, created new (never a file someone placed there
// first), with an access list of this user's alone. Gives it back open for reading only and
// kept from being deleted or renamed, so that until it is closed the script host runs exactly
// what was written; a file that was not wholly written is removed.
Result<File> writeScript(std::string_view bytes) {
  const std::string folder = userTempDir();
  for (int tried = 1;; ++tried) {
    auto name = randomHex(16);
    if (!name) return std::unexpected(name.error());
    const std::string path = joinPath(folder, "QuilveraDo-Shortcut-" + *name + ".vbs");
    auto created = File::createPrivate(path);
    if (!created) {
      if (isAlreadyThere(created.error()) && tried < kScriptNameTries) continue;
      return std::unexpected(created.error());
    }
    const Status written = created->writeAt(0, bytes);
    // For reading, beside the handle that wrote it, which it lets go on writing: never for
    // deletion.
    Result<File> held = written ? File::openRead(path) : std::unexpected(written.error());
    const Status closed = created->close();
    if (held && closed) return held;
    const Error failure = held ? closed.error() : held.error();
    if (held) (void)held->close();
    (void)removeEntry(path);
    return std::unexpected(failure);
  }
}

std::unexpected<Error> scriptHostFailure(std::string_view failure, std::string_view output) {
  return fail(format("accesos directos: %s; %s", failure, trimSpace(output)));
}

Status runScriptHost(const std::string& cscript, const ShellLink& link) {
  const std::string text = shortcutScript(link.target, link.workingDirectory, link.iconPath);
  auto written = writeScript(utf16FileBytes(text));
  if (!written) return std::unexpected(written.error());
  const HeldScript script(std::move(*written));

  const std::array<std::string, 2> arguments = {"//nologo", script.path()};
  auto ran = runCaptured(cscript, arguments, kScriptHostLimit);
  if (!ran) return scriptHostFailure(ran.error().text, "");
  if (!ran->succeeded()) return scriptHostFailure(failureText(*ran), ran->output);
  return {};
}

// Without the script host, the same two shortcuts in the folders that the shell reports.
Status saveThroughShell(const ShellLink& link) {
  for (const ShellFolder folder : {ShellFolder::desktop, ShellFolder::programs}) {
    auto directory = shellFolder(folder);
    if (!directory) return fail("accesos directos: " + directory.error().text, directory.error().code);
    if (auto saved = saveShellLink(joinPath(*directory, shortcutName()), link); !saved) {
      return fail("accesos directos: " + saved.error().text, saved.error().code);
    }
  }
  return {};
}

}  // namespace

std::string shortcutScript(std::string_view target, std::string_view workingDirectory,
                           std::string_view icon) {
  return formatWith(kScriptTemplate, {kVersion, vbsString(target), vbsString(workingDirectory),
                                      vbsString(icon), kVersion});
}

Status createShortcuts(std::string_view root, Desktop& desktop) {
  deleteOldShortcuts();
  crashPoint("shortcuts-removed");
  const ShellLink link{
      .target = joinPath(root, kLauncherFile),
      .workingDirectory = std::string(root),
      .iconPath = joinPath(root, versionedIconFile()),
      .iconIndex = 0,
      .description = "Quilvéra Do v" + std::string(kVersion),
  };
  if (auto icon = statPath(link.iconPath); !icon) {
    return fail("icono del acceso directo: " + icon.error().text, icon.error().code);
  }

  // By its full path: found through the search path, a cscript.exe planted beside the
  // installer, in a Downloads folder, would run instead.
  const std::string system = systemDirectory();
  if (system.empty()) return fail("accesos directos: no se encontró la carpeta del sistema");
  const std::string cscript = joinPath(system, "cscript.exe");
  auto host = statPath(cscript);
  Status made = !host && isNotExist(host.error()) ? saveThroughShell(link) : runScriptHost(cscript, link);
  if (!made) return made;
  crashPoint("shortcuts-made");
  desktop.shellChangeNotify(kShellAssociationsChanged, kShellIdList);
  return {};
}

}  // namespace qd::installer
