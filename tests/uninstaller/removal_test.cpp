/*
 * Runs the whole removal with its steps replaced by a recorder and its windows by a recording
 * desktop, so what is checked is the order of the steps, when the launch lock is held and the
 * exact text of the boxes. runRemoval is given no root: it has to arrive at the fixture's one
 * through the environment variables that point into the scratch home. A test queues the user's
 * answer, names the steps that fail, calls run() and compares the recorded calls and boxes. The
 * recorded steps delete nothing, so the root is still there after a run.
 */
#include "uninstaller/removal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/install/launch_lock.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/launch_probe.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::uninstaller {
namespace {

using test::Box;

// Records the steps in order; each succeeds unless it is named in `failing`.
class RecordingRemovalSteps final : public RemovalSteps {
 public:
  // Matched against the start of a call, so "createBackup" is enough to fail "createBackup "
  // followed by any root.
  std::vector<std::string> failing;
  // What a successful createBackup returns; a test empties it to play an installation with no data
  // to archive.
  std::string archive = "C:\\docs\\Instalador_Pre_v1.26.6_20260214-093005.zip";
  std::vector<std::string> calls;
  std::function<void(const std::string& call)> onStep;  // as each step begins

  Status stopServer(std::string_view root) override { return step("stopServer " + std::string(root)); }
  Result<std::string> createBackup(std::string_view root) override {
    if (auto done = step("createBackup " + std::string(root)); !done) return std::unexpected(done.error());
    return archive;
  }
  Status moveProgramOut(std::string_view root) override { return step("moveProgramOut " + std::string(root)); }
  // The step returns nothing, so naming it in `failing` would not change the run.
  void removeShortcuts() override { (void)step("removeShortcuts"); }
  Status removeInstallation(std::string_view root) override {
    return step("removeInstallation " + std::string(root));
  }
  Status removeEntry() override { return step("removeEntry"); }

 private:
  // The call is recorded and onStep runs before the failure is decided, so a failing step still
  // counts among the calls and its hook still sees it.
  Status step(const std::string& call) {
    calls.push_back(call);
    if (onStep) onStep(call);
    for (const std::string& name : failing) {
      if (call.rfind(name, 0) == 0) return fail("falla de " + name);
    }
    return {};
  }
};

class RemovalTest : public testing::Test {
 protected:
  // Has to stay the first member: the initializers below read it, and members are built in the
  // order they are declared.
  test::ScratchDir home;
  test::ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string documents = home / "Documents\\Quilvera Do";
  test::FixedClock clock;
  test::RecordingDesktop desktop;
  RecordingRemovalSteps steps;

  // The launch lock's file lies directly in the root, and one test takes that lock before the run,
  // so the folder has to exist first.
  void SetUp() override { test::makeDirectory(root); }
  void run() { runRemoval(desktop, steps, clock); }

  // The root is part of the expected text, so comparing with this list checks the order and also
  // that each step that takes a root was handed the right one.
  std::vector<std::string> everyStep() {
    return {"stopServer " + root, "createBackup " + root, "moveProgramOut " + root,
            "removeShortcuts",    "removeInstallation " + root, "removeEntry"};
  }
  Box question() {
    return {"Quilvéra Do v1.26.6",
            "¿Quitar Quilvéra Do de esta cuenta de usuario?\n\n"
            "Se quitarán el programa, sus versiones, el motor PHP, los accesos directos y su "
            "entrada en la lista de aplicaciones de Windows.\n\n"
            "Se conservan los datos, la licencia, los sellos, la configuración y los documentos. "
            "Antes de quitar nada se guarda un respaldo de sus datos en:\n" +
                documents + "\\Respaldos",
            0x124};
  }
  // The ending shared by the success box and the warning box; just the lines about the archive
  // differ.
  std::string kept(const std::string& archiveLines) {
    return "Sus datos, la licencia, los sellos y la configuración se conservan en:\n" + root +
           "\n\nSus documentos se conservan en:\n" + documents + "\n\n" + archiveLines;
  }
};

TEST_F(RemovalTest, NoAnswerOrNoChangesNothing) {
  // No answer queued: the box was answered No, or could not be shown at all.
  run();
  EXPECT_EQ(desktop.boxes, std::vector<Box>{question()});
  EXPECT_TRUE(steps.calls.empty());

  // The same desktop records both runs, which is why two questions are expected afterwards.
  desktop.answers = {false};
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{question(), question()}));
  EXPECT_TRUE(steps.calls.empty());
}

TEST_F(RemovalTest, YesTakesEveryStepInOrderAndSaysWhatStayedAndWhere) {
  desktop.answers = {true};
  run();
  EXPECT_EQ(steps.calls, everyStep());
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      question(),
      {"Quilvéra Do v1.26.6",
       "Quilvéra Do se quitó de esta cuenta de usuario: el programa, sus versiones, el motor PHP, "
       "los accesos directos y su entrada en la lista de aplicaciones.\n\n" +
           kept("El respaldo final de sus datos está en:\n" + steps.archive),
       0x40}}));
}

TEST_F(RemovalTest, NoLaunchBeginsWhileItRemoves) {
  desktop.answers = {true};
  std::vector<std::string> unguarded;
  steps.onStep = [&](const std::string& call) {
    // Probes the lock from inside each step; a step during which a launch could have begun is
    // listed by its call.
    if (test::launchCouldBegin(root)) unguarded.push_back(call);
  };
  run();
  // Without this check an empty `unguarded` could also mean that no step ran.
  EXPECT_EQ(steps.calls, everyStep());
  EXPECT_EQ(unguarded, std::vector<std::string>{});
  EXPECT_TRUE(test::launchCouldBegin(root));
}

TEST_F(RemovalTest, ItsLastBoxComesOnceALaunchWaitingMeanwhileHasBegun) {
  // A removal that fails before anything is removed (its error box), and one that is done.
  for (const std::vector<std::string>& failing : {std::vector<std::string>{"createBackup"}, {}}) {
    test::WaitingLaunch launch(root);
    desktop.answers = {true};
    steps.failing = failing;
    // Set again on each pass because it refers to that pass's own `launch`. Starting it in
    // stopServer, the first step, makes it wait on the lock the removal already holds.
    steps.onStep = [&](const std::string& call) {
      if (call.starts_with("stopServer")) launch.start();
    };
    std::vector<bool> launchBegan;
    desktop.onBox = [&](const Box& box) {
      // The hook sees the question too, which comes before the launch has started, so that box is
      // passed over. If the lock were kept until the last box closed, the launch could not begin
      // here and false would be recorded.
      if (box.style != kBoxQuestion) launchBegan.push_back(launch.beganWithin(std::chrono::seconds(5)));
    };
    run();
    // A single true also shows that just one box followed the question.
    EXPECT_EQ(launchBegan, std::vector<bool>{true}) << failing.size();
  }
}

// Another run holds the lock and the user closes the waiting window: the removal ends there,
// having done nothing and said nothing more.
TEST_F(RemovalTest, ClosingTheWaitForTheLaunchLockEndsItHavingDoneNothing) {
  desktop.answers = {true};
  desktop.closeAfterPolls = 2;
  clock.tickStep = 1000;  // the window shows from the second try on
  const auto other = holdLaunches(root);  // a handle of its own, as another program's
  ASSERT_TRUE(other && other->held());
  run();
  // Not even stopServer was called: the lock is taken before the first step.
  EXPECT_EQ(steps.calls, std::vector<std::string>{});
  EXPECT_EQ(desktop.boxes, std::vector<Box>{question()});
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kWaitingForOtherRunText));
  EXPECT_FALSE(desktop.progressOpen);
}

// A lock that cannot be had at all (here a folder where its file belongs) is answered as the
// installer and the launcher answer it: nothing is done, and the box says why.
TEST_F(RemovalTest, ALaunchLockThatCannotBeHadEndsItWithItsBoxHavingDoneNothing) {
  desktop.answers = {true};
  const std::string lockFile = root + "\\" + std::string(kLaunchLockFile);
  test::makeDirectory(lockFile);
  run();
  EXPECT_EQ(steps.calls, std::vector<std::string>{});
  ASSERT_EQ(desktop.boxes.size(), 2u);
  // The sentence with an empty error behind it, to compare with the start of the box.
  const std::string sentence = lockUnavailableText(Error{});
  EXPECT_TRUE(desktop.boxes[1].text.starts_with(sentence)) << desktop.boxes[1].text;
  // The search starts after the sentence, so the path has to appear in the details that follow it.
  EXPECT_NE(desktop.boxes[1].text.find(lockFile, sentence.size()), std::string::npos) << desktop.boxes[1].text;
  EXPECT_EQ(desktop.boxes[1].style, 0x10u);
  // A lock that fails outright is not waited for, so the waiting window never reports.
  EXPECT_TRUE(desktop.reports.empty());
}

TEST_F(RemovalTest, WithNoDataToKeepTheLastBoxSaysSo) {
  desktop.answers = {true};
  steps.archive.clear();
  run();
  // An empty archive path is a success, not a failure: the steps after createBackup still run.
  EXPECT_EQ(steps.calls, everyStep());
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_TRUE(desktop.boxes[1].text.ends_with(kept("No había datos que respaldar."))) << desktop.boxes[1].text;
}

struct EarlyFailure {
  const char* step;
  const char* sentence;
  size_t calls;  // steps called, the failing one included
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RemovalEarlyFailure : public RemovalTest, public testing::WithParamInterface<EarlyFailure> {};

TEST_P(RemovalEarlyFailure, EndsWithItsBoxBeforeAnythingIsRemoved) {
  desktop.answers = {true};
  steps.failing = {GetParam().step};
  run();
  std::vector<std::string> expected = everyStep();
  // Cuts the full list after the failing step: for createBackup, 2 leaves stopServer and
  // createBackup.
  expected.resize(GetParam().calls);
  EXPECT_EQ(steps.calls, expected);
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      question(),
      {"Quilvéra Do v1.26.6", std::string(GetParam().sentence) + "\n\nfalla de " + GetParam().step, 0x10}}));
}

INSTANTIATE_TEST_SUITE_P(Table, RemovalEarlyFailure, testing::Values(
    EarlyFailure{"stopServer", "No se pudo cerrar el servidor local de Quilvéra Do. No se quitó nada.", 1},
    EarlyFailure{"createBackup", "No se pudo guardar el respaldo final de sus datos. No se quitó nada.", 2},
    EarlyFailure{"moveProgramOut", "No se pudo preparar la desinstalación. No se quitó nada.", 3}),
    [](const auto& info) { return std::string(info.param.step); });

TEST_F(RemovalTest, WhatCouldNotBeRemovedIsNamedInAWarningAfterEveryStep) {
  desktop.answers = {true};
  // Unlike the early steps, these two do not end the run: removeEntry is still called after
  // removeInstallation fails, and the box lists both errors in step order, one to a line.
  steps.failing = {"removeInstallation", "removeEntry"};
  run();
  EXPECT_EQ(steps.calls, everyStep());
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      question(),
      {"Quilvéra Do v1.26.6",
       "Quilvéra Do se quitó de esta cuenta de usuario, salvo lo que no se pudo borrar:\n"
       "falla de removeInstallation\nfalla de removeEntry\n\n" +
           kept("El respaldo final de sus datos está en:\n" + steps.archive),
       0x30}}));
}

}  // namespace
}  // namespace qd::uninstaller
