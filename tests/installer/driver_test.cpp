/*
 * Drives runInstaller from start to end with fake steps, a recording desktop and a fixed clock,
 * while the install root, its lock, stamp, pointers and log are real files under a scratch
 * profile. Each test prepares that folder or the fake, runs the driver, then compares the calls
 * made, the boxes shown, the launcher starts and the exact log text. The folder's state picks the
 * mode: with no stamp the run is a fresh install, or a migration if the legacy folder exists, and
 * a stamp makes it an update or a repair. The lock tests add a second thread or handle that
 * competes for the launch lock. State in the fixture carries over between runs of one test, so a
 * second run sees the first one's stamp and log.
 */
#include "installer/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/files/fs.h"
#include "common/install/launch_lock.h"
#include "common/install/layout.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/launch_probe.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::Box;
using test::ShellCall;

// Records the steps in order; each succeeds unless it is the one named in `failing`.
class RecordingSteps final : public Steps {
 public:
  std::string failing;
  // Returned by the two backup steps. Left empty, they stand for a backup that made no archive,
  // and the expected logs then have no "Respaldo" line for it.
  std::string legacyArchive, archive;
  // A fixed answer outside the scratch root. Seeing it again in the calls to migrateLegacy and
  // installLauncher proves that the driver passes on what installApp returned and does not work
  // out a path of its own.
  std::string appDir = "C:\\raiz\\versions\\app-v1.26.6-20260214-093005";
  std::vector<std::string> runtimeNotes;  // what ensureRuntime has to say for the log
  std::vector<std::string> deployNotes;   // and installApp
  std::vector<std::string> refusedLegacy;  // why migrateLegacy left folders where they were
  PreviousApp backupPrevious, installPrevious;  // what the driver handed them
  std::vector<std::string> calls;
  std::vector<EndedServer> endedServers;
  std::function<void(const std::string& call)> onStep;  // as each step begins

  // The text that step() returns is dropped here: it only records the call and decides on failure,
  // and the list of ended servers is the real answer.
  Result<std::vector<EndedServer>> stopServer(std::string_view root) override {
    if (auto called = step("stopServer " + std::string(root), ""); !called) {
      return std::unexpected(called.error());
    }
    return endedServers;
  }
  Status checkSpace(std::string_view, const PreviousApp&, bool migration) override {
    // The migration flag becomes part of the recorded name, so a test can check it through the
    // list of calls. A `failing` of "checkSpace" still matches both forms, because step() compares
    // only the beginning.
    return done(step(migration ? "checkSpace migration" : "checkSpace", ""));
  }
  Result<std::string> createLegacyBackup() override { return step("createLegacyBackup", legacyArchive); }
  Result<std::string> createBackup(std::string_view root, const PreviousApp& previous) override {
    // Stored before step() runs, so what the driver handed over can be checked even when this step
    // is the one that fails.
    backupPrevious = previous;
    return step("createBackup " + std::string(root), archive);
  }
  Result<std::string> installApp(std::string_view, const PreviousApp& previous, const NoteFn& note) override {
    installPrevious = previous;
    // The notes go out before the call is recorded and before a failure is decided, so a failing
    // installApp would still have delivered them.
    for (const std::string& line : deployNotes) note(line);
    return step("installApp", appDir);
  }
  Result<std::vector<std::string>> migrateLegacy(std::string_view, std::string_view app, const NoteFn&) override {
    if (auto called = step("migrateLegacy " + std::string(app), ""); !called) return std::unexpected(called.error());
    return refusedLegacy;
  }
  Result<std::string> ensureRuntime(std::string_view,
                                    const std::function<void(std::string_view)>& note) override {
    for (const std::string& line : runtimeNotes) note(line);
    return step("ensureRuntime", "C:\\raiz\\runtime\\php-v1.26.6");
  }
  Status installLauncher(std::string_view, std::string_view app) override {
    return done(step("installLauncher " + std::string(app), ""));
  }
  Status createShortcuts(std::string_view) override { return done(step("createShortcuts", "")); }
  Status registerRemoval(std::string_view root) override {
    return done(step("registerRemoval " + std::string(root), ""));
  }

 private:
  // Common path of the fake steps: record the call, let the test look in, then fail or return
  // `result`. The order matters to onStep, which finds its own call already at the end of `calls`,
  // so the first step sees a size of 1.
  Result<std::string> step(const std::string& call, const std::string& result) {
    calls.push_back(call);
    if (onStep) onStep(call);
    // rfind from position 0 is a prefix test, needed because many calls carry an argument:
    // "stopServer" matches "stopServer C:\...". An empty `failing` is a prefix of every call, so
    // without the second condition each step would fail by default.
    if (call.rfind(failing, 0) == 0 && !failing.empty()) return fail("falla de " + failing);
    return result;
  }
  // Turns a step's result into a Status: the error is passed on unchanged and the text of a
  // success is dropped.
  static Status done(const Result<std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
  }
};

// Builds the full text expected in the completion box. Only the mode and the root vary, so the
// tests can compare whole boxes and notice a change in any sentence.
std::string completion(std::string_view mode, std::string_view root) {
  return std::string(mode) +
         " COMPLETADA.\n\nQuilvéra Do se instalará por usuario en:\n" + std::string(root) +
         "\n\nSe conservaron los datos, la licencia, los sellos y la configuración.";
}

class DriverTest : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  // Must stay above the environment variables and `root`: members are built in the order they are
  // declared, and all three take their paths from it.
  test::ScratchDir home;
  test::ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  // The driver is never given this path. It has to reach the same one from LOCALAPPDATA, so the
  // two must agree on the "Norvaly\QuilveraDo" part or the file checks look in the wrong place.
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  test::FixedClock clock;
  test::RecordingDesktop desktop;
  RecordingSteps steps;

  // May be called more than once in a test. The recorded calls and boxes then add up, so a test
  // either clears them or picks the later entries by index.
  void run() { runInstaller(desktop, clock, steps); }

  // The file name carries the version of the installer that runs, not the one found installed: an
  // update from 1.26.5 also writes to this file.
  std::string log() { return test::readText(root + "\\logs\\instalacion-v1.26.6.log"); }
};

TEST_F(DriverTest, FreshInstallRunsEveryStepThenStampsReportsAndStartsTheLauncher) {
  run();

  // An exact comparison, so an added, missing or reordered step fails. With no legacy folder
  // present, neither createLegacyBackup nor migrateLegacy may appear.
  EXPECT_EQ(steps.calls, (std::vector<std::string>{
      "checkSpace", "stopServer " + root, "createBackup " + root, "installApp", "ensureRuntime",
      "installLauncher " + steps.appDir, "createShortcuts", "registerRemoval " + root}));
  // The style tells the outcomes apart throughout these tests: 0x40 on completion, 0x30 on a
  // warning after which the run goes on, 0x10 on an error that ends it.
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(desktop.starts, (std::vector<ShellCall>{
      {"open", root + "\\Quilvera Do.exe", "", root, 1}}));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, ALaunchUnderWayEndsFirstAndNoneBeginsUntilTheStamp) {
  // The lock file lies inside the root, so the folder is made before the thread tries to take the
  // lock.
  test::makeDirectory(root);
  std::atomic<bool> launchHolds = false, launchEnded = false;
  std::thread launch([&] {
    const auto lock = holdLaunches(root);
    EXPECT_TRUE(lock && lock->held());
    launchHolds = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set while the lock is still held, since `lock` is released only when the lambda returns. A
    // driver that truly waited for the lock must therefore find this flag true at its first step.
    launchEnded = true;
  });
  while (!launchHolds) std::this_thread::yield();
  bool endedBeforeTheFirstStep = false;
  std::vector<std::string> unguarded;
  steps.onStep = [&](const std::string& call) {
    // The size is 1 only during the first step, because step() records the call before it gets
    // here. Later steps leave the answer as it is.
    if (steps.calls.size() == 1) endedBeforeTheFirstStep = launchEnded;
    // Asked at each step, so a lock dropped and taken again halfway would be noticed. Keeping the
    // names instead of a flag makes the failure message say which steps ran unguarded.
    if (test::launchCouldBegin(root)) unguarded.push_back(call);
  };
  run();
  launch.join();

  EXPECT_TRUE(endedBeforeTheFirstStep);
  EXPECT_EQ(unguarded, std::vector<std::string>{});
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  // The other half of the rule: once the run is over the lock must be free again, or the launcher
  // could not open the application.
  EXPECT_TRUE(test::launchCouldBegin(root));
}

// Another installer or a removal holds the lock far past any launch's bound: this run reads
// and changes nothing (not even the recovery of a lost pointer) until it ends, saying why in a
// window, and then runs whole.
TEST_F(DriverTest, AnotherRunHoldingTheLockIsWaitedForBeforeAnythingIsReadOrChanged) {
  // A version folder and an older stamp, but no active-app.txt: the pointer is lost. Recovering it
  // is the first change a run would make here, so the file's absence during the wait shows that
  // nothing was touched.
  const std::string kept = root + "\\versions\\app-v1.26.5-20250101-080000";
  for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(kept + "\\" + file, "<?php");
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  clock.tickStep = 1000;  // every read of the ticks is a second later
  std::atomic<bool> holding = false, release = false;
  std::thread other([&] {
    const auto lock = holdLaunches(root);
    EXPECT_TRUE(lock && lock->held());
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  while (!holding) std::this_thread::yield();
  std::thread installer([&] { run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // These three snapshots must be taken before `release` is set. From then on the installer may
  // run its steps, write the pointer and open the log, and they would no longer describe the wait.
  const std::vector<std::string> callsWhileHeld = steps.calls;
  const bool pointerWhileHeld = exists(root + "\\active-app.txt");
  const bool logWhileHeld = exists(root + "\\logs\\instalacion-v1.26.6.log");
  release = true;
  other.join();
  installer.join();

  EXPECT_EQ(callsWhileHeld, std::vector<std::string>{});
  EXPECT_FALSE(pointerWhileHeld);
  EXPECT_FALSE(logWhileHeld);  // not even opened: the holder may be deleting the logs
  EXPECT_TRUE(log().starts_with(
      "2026-02-14 09:30:05 ===== Inicio =====\r\n"
      "2026-02-14 09:30:05 Otra instalación, desinstalación o apertura de Quilvéra Do estaba en "
      "curso; se esperó a que terminara\r\n"))
      << log();
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kWaitingForOtherRunText));
  // The same eight steps as a fresh install: an update without a legacy folder has no migration
  // steps either.
  EXPECT_EQ(steps.calls.size(), 8u);
  // The pointer names 1.26.5 although the stamp below says 1.26.6. The driver's recovery wrote it,
  // and the fake installApp deploys nothing that would move it on to the new version.
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\app-v1.26.5-20250101-080000\r\n");
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_NE(log().find("Modo: ACTUALIZACIÓN"), std::string::npos);
}

// A removal holds the lock and takes the installation apart while a second installer waits
// for it: the waiting run must not hold anything inside the folder being removed, or the
// removal ends with "what could not be deleted" and leaves the folder behind.
TEST_F(DriverTest, AWaitingInstallerHoldsNothingThatTheRunHoldingTheLockRemoves) {
  // Gives the removal a logs folder with something in it. An installer that opened its own log
  // there before getting the lock could keep Windows from deleting the folder.
  test::writeText(root + "\\logs\\instalacion-v1.26.5.log", "Modo");
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  std::atomic<bool> holding = false, release = false;
  Status removed;
  std::thread removal([&] {
    const auto lock = holdLaunches(root);
    EXPECT_TRUE(lock && lock->held());
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Runs with the lock still held and the installer already waiting, which is the moment under
    // test. The result is read only after the thread has been joined.
    removed = removeTree(root + "\\logs");
  });
  while (!holding) std::this_thread::yield();
  std::thread installer([&] { run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  release = true;
  removal.join();
  installer.join();
  // The text after << is evaluated only when the check fails, so error() is never asked of a
  // successful Status.
  EXPECT_TRUE(removed) << removed.error().text;
}

// The user closes the waiting window while another run holds the lock: this run ends having
// read, changed and logged nothing, and shows no box.
TEST_F(DriverTest, ClosingTheWaitForTheLaunchLockEndsTheRunHavingChangedNothing) {
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  // Held by the test itself until its end, so nothing can free the lock during run(). The run has
  // to return because the window was closed.
  const auto other = holdLaunches(root);  // a handle of its own, as another program's
  ASSERT_TRUE(other && other->held());
  desktop.closeAfterPolls = 2;
  clock.tickStep = 1000;  // the window shows from the second try on
  run();
  EXPECT_EQ(steps.calls, std::vector<std::string>{});
  EXPECT_EQ(desktop.boxes, std::vector<Box>{});
  EXPECT_EQ(desktop.starts, std::vector<ShellCall>{});
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kWaitingForOtherRunText));
  // A window was shown, as the reports prove, and it must be gone again when the run ends this
  // way.
  EXPECT_FALSE(desktop.progressOpen);
  EXPECT_FALSE(exists(root + "\\logs"));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.5\r\n");
}

// A lock that cannot be had at all (here a folder where its file belongs) is answered as the
// launcher and the removal answer it: the run does nothing, and its box says why.
TEST_F(DriverTest, ALaunchLockThatCannotBeHadEndsTheRunWithItsBoxHavingChangedNothing) {
  // Making a folder with the lock file's own name also creates the root above it, so the root
  // exists and only the lock is at fault.
  const std::string lockFile = root + "\\" + std::string(kLaunchLockFile);
  test::makeDirectory(lockFile);
  run();
  EXPECT_EQ(steps.calls, std::vector<std::string>{});
  ASSERT_EQ(desktop.boxes.size(), 1u);
  // An empty Error gives the sentence without any particular cause. The box must begin with it,
  // and searching from sentence.size() makes sure that the path appears in the detail that
  // follows.
  const std::string sentence = lockUnavailableText(Error{});
  EXPECT_EQ(desktop.boxes[0].title, "Quilvéra Do v1.26.6");
  EXPECT_EQ(desktop.boxes[0].style, 0x10u);
  EXPECT_TRUE(desktop.boxes[0].text.starts_with(sentence)) << desktop.boxes[0].text;
  EXPECT_NE(desktop.boxes[0].text.find(lockFile, sentence.size()), std::string::npos) << desktop.boxes[0].text;
  // Without the lock not even the log is opened, so the box is the only trace of this failure.
  EXPECT_FALSE(exists(root + "\\logs"));
  EXPECT_FALSE(exists(root + "\\version.txt"));
}

TEST_F(DriverTest, AMigrationBacksUpBothLayoutsFirstAndLogsTheArchives) {
  // The folder's mere existence, with no stamp in the root, is enough to make the run a migration.
  test::makeDirectory("C:\\Quilvera Do");
  steps.legacyArchive = "C:\\docs\\Instalador_Pre_Migracion_20260214-093005.zip";
  steps.archive = "C:\\docs\\Instalador_Pre_v1.26.6_20260214-093005.zip";
  run();
  // An ASSERT, not an EXPECT: with fewer calls the indexing below would read past the end of the
  // vector.
  ASSERT_GE(steps.calls.size(), 4u);
  // Space is checked before the server is stopped, so a full disk ends the run with the server
  // untouched. The server in turn is stopped before either backup reads the data.
  EXPECT_EQ(steps.calls[0], "checkSpace migration");
  EXPECT_EQ(steps.calls[1], "stopServer " + root);
  EXPECT_EQ(steps.calls[2], "createLegacyBackup");
  EXPECT_EQ(steps.calls[3], "createBackup " + root);
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: MIGRACIÓN Y ACTUALIZACIÓN\r\n"
            "2026-02-14 09:30:05 Respaldo legado: " + steps.legacyArchive + "\r\n"
            "2026-02-14 09:30:05 Respaldo: " + steps.archive + "\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, WhatTheRuntimeStepHasToSayGoesIntoTheLogBeforeTheRuntime) {
  // The "100%s" at the end must reach the log unchanged. It would be altered if the note were ever
  // used as a format string instead of as plain text.
  steps.runtimeNotes = {"Runtime heredado omitido: otras cuentas pueden modificar C:\\Quilvera "
                        "Do (S-1-5-11) 100%s"};
  run();
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Runtime heredado omitido: otras cuentas pueden modificar "
            "C:\\Quilvera Do (S-1-5-11) 100%s\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

struct FailingStep {
  // Used twice: as the prefix that makes step() fail, and as the end of the error text "falla de
  // ..." expected in the box and in the log.
  const char* step;
  // Ends in a blank line because the box puts the error below it. The log line uses it trimmed.
  const char* sentence;
  size_t calls;        // steps called, the failing one included
  const char* lastLog;  // the last progress line before the failure's own
};

class DriverFailureTest : public DriverTest, public testing::WithParamInterface<FailingStep> {};

TEST_P(DriverFailureTest, ShowsTheStepsBoxAndEndsWithoutStampOrLauncher) {
  const FailingStep& c = GetParam();
  test::makeDirectory("C:\\Quilvera Do");  // migration mode: every step is taken
  steps.archive = "C:\\docs\\respaldo.zip";
  steps.failing = c.step;
  run();

  EXPECT_EQ(desktop.boxes, (std::vector<Box>{{"Quilvéra Do v1.26.6",
                                              std::string(c.sentence) + "falla de " + c.step,
                                              0x10}}));
  // Shows that the run stopped at the failing step: stopServer is second in a migration, so its
  // row expects exactly 2 calls and anything after it would make the count larger.
  EXPECT_EQ(steps.calls.size(), c.calls);
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(root + "\\version.txt"));
  EXPECT_TRUE(test::launchCouldBegin(root));  // a failed run holds up no launch
  // The failure is in the log too, in one line, and nothing after it.
  const std::string text = log();
  // The box's paragraphs become a single log line. For stopServer it ends in "No se pudo detener
  // el servidor local. falla de stopServer", where a space has replaced the blank line.
  const std::string last = std::string("2026-02-14 09:30:05 ") + c.lastLog + "\r\n" +
                           "2026-02-14 09:30:05 " + std::string(trimSpace(c.sentence)) + " falla de " +
                           c.step + "\r\n";
  // Compares only the end of the log. The min keeps the start position at 0 when the log is
  // shorter than the expected text, so the test fails with a message instead of substr throwing.
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), last.size())), last) << text;
}

// One row for each step whose failure ends a migration, in running order, so `calls` climbs from 1
// to 8. createShortcuts and registerRemoval are left out because the run survives their failure.
// The last log line changes only where a step has left one: "Respaldo" once createBackup is done,
// "Runtime" once ensureRuntime is. The legacy archive is empty here and leaves none.
INSTANTIATE_TEST_SUITE_P(Table, DriverFailureTest, testing::Values(
    FailingStep{"checkSpace", "No hay espacio suficiente en el disco. No se cambió nada; libere "
                "espacio y vuelva a ejecutar el instalador.\n\n", 1, "Modo: MIGRACIÓN Y ACTUALIZACIÓN"},
    FailingStep{"stopServer", "No se pudo detener el servidor local.\n\n", 2,
                "Modo: MIGRACIÓN Y ACTUALIZACIÓN"},
    FailingStep{"createLegacyBackup", "No se pudo respaldar la instalación anterior.\n\n", 3,
                "Modo: MIGRACIÓN Y ACTUALIZACIÓN"},
    FailingStep{"createBackup", "No se pudo crear el respaldo previo.\n\n", 4,
                "Modo: MIGRACIÓN Y ACTUALIZACIÓN"},
    FailingStep{"installApp", "No se pudo instalar la aplicación.\n\n", 5,
                "Respaldo: C:\\docs\\respaldo.zip"},
    FailingStep{"migrateLegacy", "No se pudieron migrar los datos existentes.\n\n", 6,
                "Respaldo: C:\\docs\\respaldo.zip"},
    FailingStep{"ensureRuntime", "La instalación no pudo completar el motor local.\n\n", 7,
                "Respaldo: C:\\docs\\respaldo.zip"},
    FailingStep{"installLauncher", "No se pudo instalar el acceso principal.\n\n", 8,
                "Runtime: C:\\raiz\\runtime\\php-v1.26.6"}));

TEST_F(DriverTest, EndedServersAreLoggedBeforeAnyBackup) {
  // One server for each wording: no wait, a wait in which the work finished, and a wait that ran
  // out. Seconds are cut, not rounded: 61,900 ms is logged as 61 s.
  steps.endedServers = {{4242}, {4343, true, std::chrono::milliseconds(61'900)},
                        {4444, false, std::chrono::milliseconds(200'000)}};
  steps.archive = "C:\\docs\\respaldo.zip";
  run();
  ASSERT_GE(steps.calls.size(), 2u);
  EXPECT_EQ(steps.calls.at(1), "stopServer " + root);
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Servidor local detenido: proceso 4242\r\n"
            "2026-02-14 09:30:05 Servidor local detenido: proceso 4343, tras esperar 61 s a que "
            "terminara lo que estaba haciendo\r\n"
            "2026-02-14 09:30:05 Servidor local detenido: proceso 4444, sin que terminara lo que "
            "estaba haciendo en 200 s\r\n"
            "2026-02-14 09:30:05 Respaldo: C:\\docs\\respaldo.zip\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, AShortcutFailureWarnsAndTheRunStillCompletes) {
  steps.failing = "createShortcuts";
  run();
  // The warning comes first and the completion box still follows, in the same words as after a run
  // without trouble.
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6",
       "El sistema quedó instalado, pero no se pudieron crear los accesos directos.\n\n"
       "falla de createShortcuts", 0x30},
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(desktop.starts.size(), 1u);
}

TEST_F(DriverTest, EveryBoxComesOnceALaunchWaitingMeanwhileHasBegun) {
  // A failing mandatory step (its error box) and a failing shortcut step (a warning, then the
  // completion box): a launch that began waiting during the run goes on while a box waits.
  for (const char* failing : {"installApp", "createShortcuts"}) {
    // Both callbacks below refer to this round's `launch` and `launchBegan`, which end with the
    // round. They must be set again before each run(), or they would use objects that are gone.
    test::WaitingLaunch launch(root);
    steps.failing = failing;
    steps.onStep = [&](const std::string& call) {
      // stopServer runs while the driver holds the lock, so the launch has to wait from here until
      // the driver lets go.
      if (call.starts_with("stopServer")) launch.start();
    };
    std::vector<bool> launchBegan;
    desktop.onBox = [&](const Box&) { launchBegan.push_back(launch.beganWithin(std::chrono::seconds(5))); };
    desktop.boxes.clear();
    run();
    // Expects one true per box: one for the installApp error, two for the shortcut warning and the
    // completion. If the driver showed a box before releasing the lock, the launch could not begin
    // within the five seconds and that entry would be false.
    EXPECT_EQ(launchBegan, std::vector<bool>(desktop.boxes.size(), true)) << failing;
    // Needed because two empty vectors are equal: a run without any box would pass the check
    // above.
    EXPECT_FALSE(launchBegan.empty()) << failing;
  }
}

// Unlike a shortcut failure this one shows no warning. The only sign is the log line that takes
// the place of the registry entry's.
TEST_F(DriverTest, AFailedRegistrationIsLoggedAndTheRunStillCompletes) {
  steps.failing = "registerRemoval";
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Sin entrada en la lista de aplicaciones: falla de registerRemoval\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, TheNextRunRepairsAndAppendsToTheSameLog) {
  run();
  // Moves only the minute, so the second run's lines read 09:45:05 and can be told from the
  // first's. The stamp that the first run left equals the installer's version, which makes the
  // second a repair.
  clock.time.minute = 45;
  run();

  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[1].text, completion("REPARACIÓN", root));
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n"
            "2026-02-14 09:45:05 ===== Inicio =====\r\n"
            "2026-02-14 09:45:05 Modo: REPARACIÓN\r\n"
            "2026-02-14 09:45:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:45:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:45:05 Instalación completada\r\n");
}

TEST_F(DriverTest, AnOlderStampIsUpdatedAndALegacyRootMigrated) {
  test::writeText(root + "\\version.txt", "1.25.9\r\n");
  run();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes.at(0).text, completion("ACTUALIZACIÓN", root));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");

  // A second, empty profile has no stamp, so with the legacy folder made below the next run is a
  // migration. It also shows that the root is worked out anew in each run.
  test::ScratchDir otherHome;
  test::ScopedEnv otherLocal("LOCALAPPDATA", otherHome.path());
  test::makeDirectory("C:\\Quilvera Do\\app");
  run();
  // There is no "AppData\Local" in this path because LOCALAPPDATA now points at the scratch folder
  // itself.
  const std::string otherRoot = otherHome / "Norvaly\\QuilveraDo";
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes.at(1).text, completion("MIGRACIÓN Y ACTUALIZACIÓN", otherRoot));
}

// The older layout is taken only by a migration: a later run would take a folder that another
// account placed under C:\\Quilvera Do since. What the migration refused is said in a warning
// and in the log, and the run completes without it.
TEST_F(DriverTest, OnlyAMigrationTakesTheLegacyDataAndWhatItRefusedIsSaid) {
  test::makeDirectory("C:\\Quilvera Do\\app");
  // The stamp outweighs the legacy folder: with both present the run is an update, and
  // migrateLegacy must not be called at all.
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  run();
  EXPECT_EQ(std::ranges::count_if(steps.calls, [](const std::string& call) { return call.starts_with("migrateLegacy"); }), 0);

  // Without the stamp the same folders now mean a migration. The calls and boxes are cleared as
  // well, so the checks below see only the second run.
  ASSERT_TRUE(removeEntry(root + "\\version.txt"));
  steps.calls.clear();
  desktop.boxes.clear();
  steps.refusedLegacy = {"otras cuentas pueden modificar C:\\Quilvera Do\\secure (S-1-5-21-9)"};
  run();
  EXPECT_NE(std::ranges::find(steps.calls, "migrateLegacy " + steps.appDir), steps.calls.end());
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].text,
            "No se copiaron algunos datos de la instalación anterior (C:\\Quilvera Do): otras cuentas de "
            "este equipo pudieron modificarlos, y podrían no ser suyos. Quedaron donde estaban y en el "
            "respaldo de la instalación anterior.\n\notras cuentas pueden modificar C:\\Quilvera "
            "Do\\secure (S-1-5-21-9)");
  EXPECT_EQ(desktop.boxes[0].style, 0x30u);
  EXPECT_EQ(desktop.boxes[1].text, completion("MIGRACIÓN Y ACTUALIZACIÓN", root));
  EXPECT_NE(log().find(" Datos de la instalación anterior no copiados: otras cuentas pueden modificar "
                       "C:\\Quilvera Do\\secure (S-1-5-21-9)\r\n"),
            std::string::npos)
      << log();
}

// A storage kept by a removal is said in the log whenever the run carries it: after the named
// version's own (an older installer's version installed after the removal), or first when the
// pointer was lost (a removal stopped after taking it away).
TEST_F(DriverTest, TheKeptStorageIsLoggedAlsoWhenCarriedAfterTheActiveOne) {
  test::writeText(root + "\\version.txt", "1.26.4\r\n");
  const std::string older = root + "\\versions\\app-v1.26.4-20260101-000000";
  test::writeText(older + "\\storage\\cfdi\\factura-2.xml", "<cfdi 2/>");
  // The pointer names a folder that exists, so it is not lost. That is why the kept storage is
  // logged as coming after the active version's and not as the most recent.
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.4-20260101-000000\r\n");
  test::writeText(root + "\\storage\\cfdi\\factura-1.xml", "<cfdi 1/>");
  run();
  EXPECT_NE(log().find(" Se retoma el storage que conservó la desinstalación, tras el de la versión activa: " +
                       root + "\\storage\r\n"),
            std::string::npos)
      << log();
}

// Whether the pointer was lost is read before the recovery rewrites it, and the backup and the
// deployment get that same judgement: otherwise the storage a stopped removal kept, the
// user's newest, would be taken for an older one.
TEST_F(DriverTest, TheStepsHearThatThePointerWasLostAlthoughItWasRecoveredBeforeThem) {
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  const std::string older = root + "\\versions\\app-v1.26.5-20250101-080000";
  for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(older + "\\" + file, "<?php");
  // Both storages hold the same file with different contents, the case in which it matters which
  // one counts as newer. The fake copies nothing, so the test checks what the steps were told and
  // what was logged.
  test::writeText(older + "\\storage\\cfdi\\factura-1.xml", "<cfdi vieja/>");
  test::writeText(root + "\\storage\\cfdi\\factura-1.xml", "<cfdi NUEVA/>");
  steps.deployNotes = {"cfdi\\factura-1.xml: se conserva la copia de A"};
  run();
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\app-v1.26.5-20250101-080000\r\n");
  // Backup and deployment must get the same answer. `pointerLost` has to stay true beside
  // `recovered`, although active-app.txt is whole again by the time either step runs.
  for (const PreviousApp* handed : {&steps.backupPrevious, &steps.installPrevious}) {
    EXPECT_EQ(handed->dir, older);
    EXPECT_TRUE(handed->pointerLost);
    EXPECT_TRUE(handed->recovered);
  }
  EXPECT_NE(log().find(" Se retoma el storage que conservó la desinstalación, el más reciente: " + root +
                       "\\storage\r\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find(" cfdi\\factura-1.xml: se conserva la copia de A\r\n"), std::string::npos) << log();
}

TEST_F(DriverTest, LostPointersAreLoggedOnceEachBeforeTheBackup) {
  test::writeText(root + "\\version.txt", "1.26.5\r\n");
  const std::string kept = root + "\\versions\\app-v1.26.5-20250101-080000";
  for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(kept + "\\" + file, "<?php");
  // Names the version in full, which is the reason the log gives for choosing it.
  test::writeText(root + "\\active-app.txt.new", "versions\\app-v1.26.5-20250101-080000\r\n");
  test::writeText(root + "\\runtime\\php-v1.26.5\\php.exe", "MZ");
  // Names 1.26.4 while only 1.26.5 is on disk, so the runtime pointer counts as lost too. The log
  // names no folder for it, and the "Runtime" line further down is the fake's fixed answer.
  test::writeText(root + "\\active-runtime.txt", "runtime\\php-v1.26.4\r\n");
  run();
  // The whole log is compared, so a loss reported twice, or after the later steps, would fail.
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: ACTUALIZACIÓN\r\n"
            "2026-02-14 09:30:05 active-app.txt no nombra una versión existente; se toma " + kept +
            ": la nombra entero active-app.txt.new\r\n"
            "2026-02-14 09:30:05 active-runtime.txt no nombra un motor existente; se toma el más "
            "reciente que funcione\r\n"
            "2026-02-14 09:30:05 Runtime: C:\\raiz\\runtime\\php-v1.26.6\r\n"
            "2026-02-14 09:30:05 Entrada en la lista de aplicaciones: "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, AnInstallRootThatCannotBeCreatedEndsTheRunWithOneBox) {
  // A file stands where a parent folder of the root belongs, so the root cannot be created and
  // there is no place for a lock, a log or a stamp.
  test::writeText(home / "AppData\\Local\\Norvaly", "un archivo en el camino");
  run();

  ASSERT_EQ(desktop.boxes.size(), 1u);
  const Box& box = desktop.boxes[0];
  // The title has no version here, unlike the other boxes.
  EXPECT_EQ(box.title, "Quilvéra Do");
  EXPECT_EQ(box.style, 0x10u);
  const std::string sentence = "No se pudo preparar la carpeta del sistema.\n\n";
  ASSERT_EQ(box.text.rfind(sentence, 0), 0u) << box.text;
  EXPECT_NE(box.text.find(home / "AppData\\Local\\Norvaly"), std::string::npos) << box.text;
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(root));
}

TEST_F(DriverTest, ALogThatCannotBeOpenedChangesNothingElse) {
  // A file in the place of the logs folder keeps the log from being opened. The log is not a
  // condition of the run: no warning appears, and the stamp and the launcher come as usual.
  test::writeText(root + "\\logs", "no es una carpeta");
  run();

  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  // The file in the way is left as it was, neither deleted nor replaced by a folder.
  EXPECT_EQ(test::readText(root + "\\logs"), "no es una carpeta");
}

}  // namespace
}  // namespace qd::installer
