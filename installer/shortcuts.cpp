#include "installer/shortcuts.h"

#include <array>
#include <chrono>
#include <string>

#include "common/files/crash_point.h"
#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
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

// Removes the file when it goes out of scope; whether that worked is of no interest.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { (void)removeEntry(path_); }

 private:
  std::string path_;
};

std::unexpected<Error> scriptHostFailure(std::string_view failure, std::string_view output) {
  return fail(format("accesos directos: %s; %s", failure, trimSpace(output)));
}

Status runScriptHost(const std::string& cscript, const ShellLink& link) {
  const std::string script =
      joinPath(userTempDir(), "QuilveraDo-Shortcut-" + std::string(kVersion) + ".vbs");
  const std::string text = shortcutScript(link.target, link.workingDirectory, link.iconPath);
  if (auto written = writeFile(script, utf16FileBytes(text)); !written) return written;
  const RemoveOnExit removeScript(script);

  const std::array<std::string, 2> arguments = {"//nologo", script};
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
