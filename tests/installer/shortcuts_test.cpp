#include "installer/shortcuts.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "common/base/env.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/files/security.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"
#include "tests/support/script_host.h"
#include "tests/support/shell_folders.h"
#include "tests/support/shell_link_reader.h"
#include "tests/support/zip_samples.h"

namespace qd::installer {
namespace {

using test::ScriptHost;
using test::ShellNotice;

const std::vector<ShellNotice> kRefreshed{{0x08000000, 0}};

std::vector<std::string> filesIn(const std::string& directory) {
  auto names = matchingFiles(directory, "*");
  EXPECT_TRUE(names.has_value()) << directory;
  std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
  std::ranges::sort(sorted);
  return sorted;
}

// The script for the three paths, written as they must stand between the script's quotes.
std::string scriptFor(const std::string& target, const std::string& workingDirectory,
                      const std::string& icon) {
  return "Set sh = CreateObject(\"WScript.Shell\")\n"
         "name = \"Quilvéra Do v1.26.6.lnk\"\n"
         "Set folders = CreateObject(\"Scripting.Dictionary\")\n"
         "folders.Add \"Desktop\", sh.SpecialFolders(\"Desktop\")\n"
         "folders.Add \"Programs\", sh.SpecialFolders(\"Programs\")\n"
         "For Each k In folders.Keys\n"
         "  p = folders.Item(k) & \"\\\\\" & name\n"
         "  Set s = sh.CreateShortcut(p)\n"
         "  s.TargetPath = \"" + target + "\"\n"
         "  s.WorkingDirectory = \"" + workingDirectory + "\"\n"
         "  s.IconLocation = \"" + icon + ",0\"\n"
         "  s.Description = \"Quilvéra Do v1.26.6\"\n"
         "  s.Save\n"
         "Next\n";
}

TEST(ShortcutScript, IsTheTemplateWithEachQuoteOfThePathsDoubled) {
  EXPECT_EQ(shortcutScript("C:\\Un \"sitio\"\\Quilvera Do.exe", "C:\\Un \"sitio\"",
                           "C:\\Un \"sitio\"\\Quilvera Do v1.26.6.ico"),
            scriptFor("C:\\Un \"\"sitio\"\"\\Quilvera Do.exe", "C:\\Un \"\"sitio\"\"",
                      "C:\\Un \"\"sitio\"\"\\Quilvera Do v1.26.6.ico"));
}

// A scratch profile: USERPROFILE, APPDATA and the temporary directory point into it, and so
// do the desktop and programs folders that the shell reports.
class ShortcutsTest : public testing::Test {
 public:  // the failure table below arranges its cases through them
  test::ScratchDir home;
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  test::ScopedEnv appData{"APPDATA", home / "AppData\\Roaming"};
  test::ScopedEnv tmp{"TMP", home / "Temp"};
  test::ScopedEnv temp{"TEMP", home / "Temp"};
  std::string desktopDir = home / "Desktop";
  std::string programsDir = home / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  test::ShellFolders shellFolders{desktopDir, programsDir};
  // An accented letter and a blank in every path the script carries.
  std::string root = home / "AppData\\Local\\Norvaly\\Quilvéra Do";
  std::string tempDir = home / "Temp";
  test::RecordingDesktop desktop;

  void SetUp() override {
    test::makeDirectory(home / "Temp");
    test::writeText(root + "\\Quilvera Do v1.26.6.ico", "icono");
  }

  // The script the host was given: "<temp>\QuilveraDo-Shortcut-<32 hexadecimal digits>.vbs",
  // a name nobody can foresee; empty when the host was given another.
  std::string scriptRun(const ScriptHost& host) {
    const std::string arguments = host.arguments();
    const std::string start = "//nologo\n" + tempDir + "\\QuilveraDo-Shortcut-";
    const std::string_view random = std::string_view(arguments).substr(std::min(start.size(), arguments.size()), 32);
    const bool foreseen = !arguments.starts_with(start) || random.size() != 32 ||
                          random.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
                          arguments.substr(start.size() + 32) != ".vbs\n";
    EXPECT_FALSE(foreseen) << arguments;
    return foreseen ? "" : arguments.substr(std::string_view("//nologo\n").size(),
                                            arguments.size() - std::string_view("//nologo\n").size() - 1);
  }

  void expectShortcutsMade() {
    const test::ReadLink expected{true, {root + "\\Quilvera Do.exe", root, root + "\\Quilvera Do v1.26.6.ico", 0,
                                         "Quilvéra Do v1.26.6"}};
    EXPECT_EQ(test::readShellLink(desktopDir + "\\Quilvéra Do v1.26.6.lnk"), expected);
    EXPECT_EQ(test::readShellLink(programsDir + "\\Quilvéra Do v1.26.6.lnk"), expected);
  }
};

TEST_F(ShortcutsTest, TheScriptHostRunsAUnicodeScriptAndTheShortcutsAppear) {
  ScriptHost host;
  ASSERT_TRUE(createShortcuts(root, desktop).has_value());

  EXPECT_NE(scriptRun(host), "");
  EXPECT_EQ(host.showWindow(), "0");  // SW_HIDE
  const std::string text =
      scriptFor(root + "\\Quilvera Do.exe", root, root + "\\Quilvera Do v1.26.6.ico");
  // UTF-16 little-endian behind its byte-order mark, LF line ends kept.
  std::string utf16 = "\xFF\xFE";
  for (const wchar_t unit : toWide(text)) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  EXPECT_EQ(host.scriptBytes(), utf16);
  expectShortcutsMade();
  EXPECT_EQ(filesIn(tempDir), std::vector<std::string>{});
  EXPECT_EQ(desktop.notices, kRefreshed);
}

// The temporary folder may be shared between accounts by policy, and another account may
// place a script under the name the script had in earlier versions: it stays as it was, to
// the byte, and never runs. Each run's script has a new random name, is created new, may be
// opened by this user's account alone (its access list protected from the folder's), and
// cannot be deleted or renamed while the host runs, so nobody swaps it meanwhile.
TEST_F(ShortcutsTest, TheScriptIsNewPrivateAndHeldUnderANameNobodyForesees) {
  ScriptHost host;
  const std::string planted = tempDir + "\\QuilveraDo-Shortcut-1.26.6.vbs";
  const std::string plantedBytes = "Set sh = CreateObject(\"WScript.Shell\")\nsh.Run \"calc.exe\"\n";
  test::writeText(planted, plantedBytes);
  // The access list of a file made to be the user's alone, as this system shows it.
  const std::string reference = home / "referencia";
  ASSERT_TRUE(File::createPrivate(reference).has_value());
  auto own = securityDescriptor(reference);
  ASSERT_TRUE(own.has_value() && own->find("D:") != std::string::npos);

  ASSERT_TRUE(createShortcuts(root, desktop).has_value());
  const std::string first = scriptRun(host);
  EXPECT_EQ(host.scriptAccess(), own->substr(own->find("D:")) + "\nheld\n");
  ASSERT_TRUE(createShortcuts(root, desktop).has_value());
  const std::string second = scriptRun(host);

  EXPECT_NE(first, "");
  EXPECT_NE(first, second);
  EXPECT_EQ(test::readText(planted), plantedBytes);
  EXPECT_EQ(filesIn(tempDir), std::vector<std::string>{"QuilveraDo-Shortcut-1.26.6.vbs"});
  expectShortcutsMade();
}

TEST_F(ShortcutsTest, ASecondRunReplacesTheShortcutsAndAnOlderVersionsGo) {
  ScriptHost host;
  test::writeText(desktopDir + "\\Quilvéra Do v1.26.5.lnk", "de la versión anterior");
  test::writeText(programsDir + "\\Quilvera Do.lnk", "sin versión");
  ASSERT_TRUE(createShortcuts(root, desktop).has_value());
  ASSERT_TRUE(createShortcuts(root, desktop).has_value());

  EXPECT_EQ(filesIn(desktopDir), std::vector<std::string>{"Quilvéra Do v1.26.6.lnk"});
  EXPECT_EQ(filesIn(programsDir), std::vector<std::string>{"Quilvéra Do v1.26.6.lnk"});
  expectShortcutsMade();
  EXPECT_EQ(desktop.notices.size(), 2u);
}

TEST_F(ShortcutsTest, OldShortcutsOfEveryPatternGoAndOthersStay) {
  const std::vector<std::string> removed = {
      "Quilvéra Do v1.26.5.lnk", "Quilvéra Do v1.26.6.lnk", "Quilvera Do v1.20.0.lnk",
      "Quilvéra Do.lnk",         "Quilvera Do.lnk",         "QUILVÉRA DO V1.0.LNK"};
  const std::vector<std::string> kept = {
      "Quilvéra Do (copia).lnk",  // matches no pattern
      "Quilvera Do v1.26.5.txt",
      "QuilvÃ©ra Do v1.26.6.lnk",  // the name a script read in the ANSI code page made
      "Quilvéra Do v1.26.6.lnk.bak", "Otro programa.lnk"};
  for (const std::string& folder : {desktopDir, programsDir}) {
    for (const std::string& name : removed) test::writeText(folder + "\\" + name, "viejo");
    for (const std::string& name : kept) test::writeText(folder + "\\" + name, "ajeno");
    test::makeDirectory(folder + "\\Quilvera Do v2.lnk");  // a folder, not a shortcut
  }
  test::makeReadOnly(desktopDir + "\\Quilvera Do.lnk");

  deleteOldShortcuts();

  std::vector<std::string> expected = kept;
  std::ranges::sort(expected);
  EXPECT_EQ(filesIn(desktopDir), expected);
  EXPECT_EQ(filesIn(programsDir), expected);
  EXPECT_TRUE(exists(desktopDir + "\\Quilvera Do v2.lnk"));
}

TEST_F(ShortcutsTest, AFolderWhoseVariableIsEmptyIsNotSearched) {
  // Relative folders would be searched below wherever the installer was started.
  test::ScratchDir current;
  const std::string here = current / "Desktop\\Quilvera Do.lnk";
  const std::string hereToo = current / "Microsoft\\Windows\\Start Menu\\Programs\\Quilvera Do.lnk";
  test::writeText(here, "ajeno");
  test::writeText(hereToo, "ajeno");
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(current.path()).c_str()));
  {
    test::ScopedEnv noProfile("USERPROFILE", std::nullopt);
    test::ScopedEnv blankAppData("APPDATA", " \t");
    deleteOldShortcuts();
  }
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(exists(here));
  EXPECT_TRUE(exists(hereToo));

  // One empty variable does not keep the other folder from being cleaned.
  test::writeText(desktopDir + "\\Quilvera Do.lnk", "viejo");
  {
    test::ScopedEnv noAppData("APPDATA", std::nullopt);
    deleteOldShortcuts();
  }
  EXPECT_FALSE(exists(desktopDir + "\\Quilvera Do.lnk"));
}

// One way the step can fail: the script host to put in place, how to bring the failure about,
// and the error the step must end with. Every failure leaves no script behind and tells the
// shell nothing.
struct StepFailure {
  std::string what;
  ScriptHost::Kind host;
  std::function<void(ShortcutsTest&, ScriptHost&)> arrange;
  std::function<void(ShortcutsTest&, const Error&)> expectError;
  std::function<void(ShortcutsTest&, ScriptHost&)> expectAfter;
};

class StepFailureTest : public ShortcutsTest, public testing::WithParamInterface<StepFailure> {};

TEST_P(StepFailureTest, EndsTheStepWithItsErrorAndLeavesNoScript) {
  ScriptHost host(GetParam().host);
  GetParam().arrange(*this, host);
  auto result = createShortcuts(root, desktop);
  ASSERT_FALSE(result.has_value());
  GetParam().expectError(*this, result.error());
  EXPECT_EQ(filesIn(tempDir), std::vector<std::string>{});
  EXPECT_TRUE(desktop.notices.empty());
  GetParam().expectAfter(*this, host);
}

INSTANTIATE_TEST_SUITE_P(Table, StepFailureTest, testing::Values(
    StepFailure{"a missing icon stops after the old shortcuts are gone", ScriptHost::Kind::standIn,
                [](ShortcutsTest& t, ScriptHost&) {
                  test::writeText(t.desktopDir + "\\Quilvera Do.lnk", "viejo");
                  test::removeTree(t.root + "\\Quilvera Do v1.26.6.ico");
                },
                [](ShortcutsTest& t, const Error& error) {
                  EXPECT_EQ(error.text.rfind("icono del acceso directo: ", 0), 0u) << error.text;
                  EXPECT_NE(error.text.find(t.root + "\\Quilvera Do v1.26.6.ico"), std::string::npos);
                  EXPECT_TRUE(isNotExist(error));
                },
                [](ShortcutsTest& t, ScriptHost& host) {
                  EXPECT_FALSE(exists(t.desktopDir + "\\Quilvera Do.lnk"));
                  EXPECT_EQ(host.arguments(), "");
                }},
    StepFailure{"a script that cannot be written is reported as it is", ScriptHost::Kind::standIn,
                [](ShortcutsTest& t, ScriptHost&) {
                  test::writeText(t.home / "archivo", "no es una carpeta");
                  SetEnvironmentVariableW(L"TMP", toWide(t.home / "archivo\\Temp").c_str());
                  SetEnvironmentVariableW(L"TEMP", toWide(t.home / "archivo\\Temp").c_str());
                },
                [](ShortcutsTest& t, const Error& error) {
                  const std::string unwritable = t.home / "archivo\\Temp\\QuilveraDo-Shortcut-";
                  EXPECT_EQ(error.text.rfind("crear " + unwritable, 0), 0u) << error.text;
                  EXPECT_NE(error.text.find(".vbs: "), std::string::npos) << error.text;
                },
                [](ShortcutsTest&, ScriptHost& host) { EXPECT_EQ(host.arguments(), ""); }},
    StepFailure{"a failing script host reports its status and output", ScriptHost::Kind::standIn,
                [](ShortcutsTest&, ScriptHost& host) {
                  host.failWith(1, "\r\n  C:\\x.vbs(8, 3) Error en tiempo de ejecución de Microsoft VBScript: "
                                   "Permiso denegado\r\n\r\n");
                },
                [](ShortcutsTest&, const Error& error) {
                  EXPECT_EQ(error.text,
                            "accesos directos: terminó con el código 1; "
                            "C:\\x.vbs(8, 3) Error en tiempo de ejecución de Microsoft VBScript: Permiso denegado");
                },
                [](ShortcutsTest&, ScriptHost& host) {
                  EXPECT_NE(host.scriptBytes(), "");  // it was there while the host ran
                }},
    StepFailure{"a script host that cannot start is reported", ScriptHost::Kind::unstartable,
                [](ShortcutsTest&, ScriptHost&) {},
                [](ShortcutsTest&, const Error& error) {
                  EXPECT_EQ(error.text.rfind("accesos directos: ", 0), 0u) << error.text;
                  EXPECT_TRUE(error.text.ends_with("; ")) << error.text;
                },
                [](ShortcutsTest&, ScriptHost&) {}}),
    [](const testing::TestParamInfo<StepFailure>& info) { return test::caseName(info.param.what); });

TEST_F(ShortcutsTest, WithoutAScriptHostTheShellMakesTheSameShortcuts) {
  ScriptHost none(ScriptHost::Kind::absent);
  test::writeText(programsDir + "\\Quilvéra Do v1.26.5.lnk", "viejo");

  ASSERT_TRUE(createShortcuts(root, desktop).has_value());
  expectShortcutsMade();
  EXPECT_EQ(filesIn(programsDir), std::vector<std::string>{"Quilvéra Do v1.26.6.lnk"});
  EXPECT_EQ(filesIn(tempDir), std::vector<std::string>{});
  EXPECT_EQ(desktop.notices, kRefreshed);
}

// The script host's stand-in runs what the script says, and nothing it does not say: the
// shortcut tests above prove the script only because a script that would make no shortcut
// on Windows makes none here.
TEST_F(ShortcutsTest, TheStandInScriptHostRunsTheScriptsStatementsAndNothingElse) {
  ScriptHost host;
  const std::string good =
      scriptFor(root + "\\Quilvera Do.exe", root, root + "\\Quilvera Do v1.26.6.ico");
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string script;
    std::uint32_t status;
    bool made;
  } cases[] = {
      {"the script as the installer writes it", good, 0, true},
      {"no Save", replaced("  s.Save\n", ""), 0, false},
      {"an unknown special folder", replaced("SpecialFolders(\"Programs\")", "SpecialFolders(\"Programas\")"), 1, false},
      {"a property misspelt", replaced("s.TargetPath", "s.TargetPth"), 1, false},
      {"an unknown object", replaced("\"WScript.Shell\"", "\"WScript.Shel\""), 1, false},
      {"a loop without its end", replaced("Next\n", ""), 1, false},
      {"a key the dictionary lacks", replaced("folders.Item(k)", "folders.Item(\"Escritorio\")"), 1, false},
      {"a shortcut name without .lnk", replaced(".lnk\"\n", "\"\n"), 1, false},
  };
  const std::string cscript = systemDirectory() + "\\cscript.exe";
  const std::string script = tempDir + "\\atajos.vbs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::removeTree(desktopDir);
    test::removeTree(programsDir);
    test::makeDirectory(desktopDir);
    test::makeDirectory(programsDir);
    std::string bytes = "\xFF\xFE";
    for (const wchar_t unit : toWide(c.script)) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    test::writeText(script, bytes);
    const std::vector<std::string> arguments{"//nologo", script};
    auto ran = runCaptured(cscript, arguments, std::chrono::minutes(1));
    ASSERT_TRUE(ran.has_value()) << ran.error().text;
    EXPECT_EQ(ran->exitCode, c.status) << ran->output;
    if (c.made) {
      expectShortcutsMade();
    } else {
      EXPECT_EQ(filesIn(desktopDir), std::vector<std::string>{});
      EXPECT_EQ(filesIn(programsDir), std::vector<std::string>{});
    }
  }
}

TEST_F(ShortcutsTest, AMovedDesktopGetsTheShortcutWhileTheOldOneThereStays) {
  ScriptHost host;
  const std::string moved = home / "OneDrive\\Escritorio";
  test::ShellFolders movedFolders(moved, programsDir);
  test::writeText(moved + "\\Quilvera Do.lnk", "viejo");

  ASSERT_TRUE(createShortcuts(root, desktop).has_value());
  EXPECT_EQ(filesIn(moved), (std::vector<std::string>{"Quilvera Do.lnk", "Quilvéra Do v1.26.6.lnk"}));
  EXPECT_EQ(filesIn(desktopDir), std::vector<std::string>{});
}

}  // namespace
}  // namespace qd::installer
