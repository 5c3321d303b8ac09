// Where the installer's, the removal's and older installers' runs meet on one profile, with
// fixed clocks: each row is a sequence of runs (some stopped part-way, some in the same
// second, some waiting for the launch lock), and states which of the user's storage files the
// active version holds afterwards. After every run, every archive that was there before it is
// still there, byte for byte.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/install/backup.h"
#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/launch_lock.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "installer/deploy.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"
#include "uninstaller/removal_steps.h"

namespace qd {
namespace {

using test::writeText;
using test::writeWorkedOn;

// Thrown by the crash hook to stop a run where a kill would: the test catches it.
struct Stopped {};

int stopAfter = -1;  // the removal's deletion points still to pass; -1: none stops it
int deletionPoints = 0;

void stopAtDeletion(std::string_view point, std::string_view) {
  if (point != "deleted" && point != "removed" && point != "storage-kept") return;
  ++deletionPoints;
  if (stopAfter >= 0 && stopAfter-- == 0) throw Stopped{};
}

class Profile {
 public:
  test::ScratchDir home;
  test::ScopedEnv local{"LOCALAPPDATA", home / "AppData\\Local"};
  test::ScopedEnv profile{"USERPROFILE", home.path()};
  std::string root = rootDir();
  std::string backups = joinPath(documentsRoot(), "Respaldos");
  test::FixedClock clock;
  std::map<std::string, std::string> archives;  // every archive so far, by name: its bytes

  Profile() { writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3"); }

  // The installer's steps that touch versions and storage, as its driver runs them under the
  // launch lock.
  void install(int second) {
    clock.time.second = second;
    run([&] {
      const PreviousApp previous = previousApp(root);
      ASSERT_TRUE(recoverActiveApp(root, previous));
      auto backup = createBackup(root, previous, clock);
      ASSERT_TRUE(backup) << backup.error().text;
      auto app = installer::installApp(root, previous, clock);
      ASSERT_TRUE(app) << app.error().text;
    });
  }

  // The removal's steps that touch them; stopped after `stops` deletions when not negative.
  void remove(int stops = -1) {
    run([&] {
      auto archive = createFinalBackup(root, clock);
      ASSERT_TRUE(archive) << archive.error().text;
      stopAfter = stops;
      setCrashHook(&stopAtDeletion);
      try {
        (void)uninstaller::removeAllButUserFiles(root);
      } catch (const Stopped&) {
      }
      setCrashHook(nullptr);
      stopAfter = -1;
    });
  }

  // A folder as an older installer makes it: its tree, the storage copied, no state file; then
  // its pointer, unless it was stopped before (`finished` false: the tree alone).
  void installOlder(const std::string& name, bool finished = true) {
    run([&] {
      const std::string app = root + "\\versions\\" + name;
      const std::string previous = previousApp(root).dir;
      for (const char* file : {"router.php", "index.php", "health.php", "storage\\.htaccess"}) {
        writeText(joinPath(app, file), "<?php");
      }
      if (!finished) return;
      ASSERT_TRUE(copyStorage(previous + "\\storage", app + "\\storage"));
      writeText(root + "\\active-app.txt", "versions\\" + name + "\r\n");
    });
  }

  // The user makes an invoice in the active version.
  void work(const std::string& invoice, int minutesAgo = 0) {
    writeWorkedOn(activeApp(root) + "\\storage\\cfdi\\" + invoice, "<cfdi " + invoice + "/>", minutesAgo);
  }

  // The user changes an invoice's file in place, now: after every copy a run made of it.
  void change(const std::string& invoice, const std::string& bytes) {
    writeText(activeApp(root) + "\\storage\\cfdi\\" + invoice, bytes);
  }

  // The user's files in the active version's storage, with their bytes.
  std::map<std::string, std::string> activeContents() const {
    std::map<std::string, std::string> found;
    for (const std::string& name : activeInvoices()) {
      found[name] = readFile(activeApp(root) + "\\storage\\cfdi\\" + name).value_or("?");
    }
    return found;
  }

  // The user's files in the active version's storage.
  std::set<std::string> activeInvoices() const {
    std::set<std::string> found;
    if (auto names = matchingFiles(activeApp(root) + "\\storage\\cfdi", "*")) {
      found.insert(names->begin(), names->end());
    }
    return found;
  }

  void run(const std::function<void()>& step) {
    step();
    const std::map<std::string, std::string> now = archivesOnDisk();
    for (const auto& [name, bytes] : archives) {
      auto found = now.find(name);
      EXPECT_TRUE(found != now.end() && found->second == bytes) << name << " did not survive";
    }
    archives = now;
  }

 private:
  static bool copyStorage(const std::string& from, const std::string& to) {
    bool copied = true;
    if (!exists(from)) return true;
    (void)walkTree(from, [&](const WalkEntry& entry) -> Status {
      if (entry.info.kind == EntryKind::directory || entry.relative == ".htaccess") return {};
      auto bytes = readFile(entry.path);
      copied = copied && bytes.has_value();
      if (bytes) writeText(joinPath(to, entry.relative), *bytes);
      return {};
    });
    return copied;
  }

  std::map<std::string, std::string> archivesOnDisk() const {
    std::map<std::string, std::string> found;
    if (auto names = matchingFiles(backups, "*.zip")) {
      for (const std::string& name : *names) found[name] = readFile(joinPath(backups, name)).value_or("?");
    }
    return found;
  }
};

struct Interleaving {
  const char* name;
  std::function<void(Profile&)> runs;
  std::set<std::string> expected;  // the invoices that the active version holds at the end
  std::size_t archives;            // how many archives are there at the end
};

class InterleavingTest : public testing::TestWithParam<Interleaving> {};

TEST_P(InterleavingTest, TheActiveVersionHoldsTheUsersNewestStorageAndEveryArchiveSurvives) {
  Profile profile;
  GetParam().runs(profile);
  EXPECT_EQ(profile.activeInvoices(), GetParam().expected);
  EXPECT_EQ(profile.archives.size(), GetParam().archives);
}

// Two versions of older installers, one number apart, stamped in the same second: byte order
// puts 1.26.10 before 1.26.9. The user works in 1.26.10.
void olderVersionsOfOneSecond(Profile& p) {
  p.installOlder("app-v1.26.9-20260101-000000");
  p.work("factura-1.xml", 600);
  p.installOlder("app-v1.26.10-20260101-000000");
  p.work("factura-2.xml", 5);
}

INSTANTIATE_TEST_SUITE_P(Table, InterleavingTest, testing::Values(
    // Two runs in one second write the same version folder and give both archives a name.
    Interleaving{"TwoInstallersInOneSecond", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml");
      p.install(5);
      p.install(5);
    }, {"factura-1.xml"}, 3},
    // The removal's final archive and the installer's share a name in the same second.
    Interleaving{"ARemovalAndAnInstallerInOneSecond", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml");
      p.remove();
      p.install(5);
    }, {"factura-1.xml"}, 3},
    // A whole removal keeps the storage beside data and secure; the reinstall starts from it.
    Interleaving{"AWholeRemovalThenAReinstall", [](Profile& p) {
      olderVersionsOfOneSecond(p);
      p.remove();
      p.install(6);
    }, {"factura-1.xml", "factura-2.xml"}, 2},
    // Back to an older installer, then the pointer lost: the user's newest work decides.
    Interleaving{"BackToAnOlderInstallerThenAPointerLost", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml", 600);
      p.installOlder("app-v1.26.4-20250101-000000");
      p.work("factura-2.xml", 5);
      ASSERT_TRUE(removeEntry(p.root + "\\active-app.txt"));
      p.install(6);
    }, {"factura-1.xml", "factura-2.xml"}, 2},
    // An older installer stopped after its tree, newer than the folder the user works in.
    Interleaving{"AnOlderInstallersStoppedRunThenAPointerLost", [](Profile& p) {
      p.installOlder("app-v1.26.4-20250101-000000");
      p.work("factura-1.xml", 60);
      p.installOlder("app-v1.26.4-20270101-000000", false);
      ASSERT_TRUE(removeEntry(p.root + "\\active-app.txt"));
      p.install(6);
    }, {"factura-1.xml"}, 1},
    // A bad shutdown damaged the only version's state file and lost the pointer.
    Interleaving{"ADamagedStateAndAPointerLost", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml", 60);
      writeText(activeApp(p.root) + ".state", std::string("complete 1") + std::string(8, '\0'));
      ASSERT_TRUE(removeEntry(p.root + "\\active-app.txt"));
      p.install(6);
    }, {"factura-1.xml"}, 2},
    // A state file far past any of ours, and one that is missing.
    Interleaving{"AHugeOrMissingStateAndAPointerLost", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml", 60);
      const std::string first = activeApp(p.root);
      p.install(6);
      p.work("factura-2.xml", 5);
      writeText(activeApp(p.root) + ".state", "started" + std::string(kSmallFileLimit, '\n'));
      ASSERT_TRUE(removeEntry(first + ".state"));
      ASSERT_TRUE(removeEntry(p.root + "\\active-app.txt"));
      p.install(7);
    }, {"factura-1.xml", "factura-2.xml"}, 3},
    // An installer waits while another run holds the launch lock, then starts from its work.
    Interleaving{"AnInstallerWhileAnotherHoldsTheLock", [](Profile& p) {
      p.install(5);
      std::atomic<bool> holding = false, waited = false, release = false;
      std::thread other([&] {
        const auto lock = holdLaunches(p.root);
        EXPECT_TRUE(lock && lock->held());
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p.work("factura-1.xml");  // the other run's version gets the user's newest file
      });
      while (!holding) std::this_thread::yield();
      test::RecordingDesktop desktop;
      std::thread second([&] {
        const auto lock = waitForLaunchLock(p.root, desktop, p.clock, kWaitingForOtherRunText);
        EXPECT_TRUE(lock && *lock);
        waited = true;
        p.install(6);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(kLaunchWait) / 40);
      EXPECT_FALSE(waited);
      release = true;
      other.join();
      second.join();
    }, {"factura-1.xml"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(StorageChoice, InterleavingTest, testing::Values(
    // An older installer's run stopped while it copied the storage over: its tree (entry files
    // first) and the first invoice, dated by the copy. The pointer is lost too.
    Interleaving{"AnOlderInstallersRunStoppedInItsStorageCopyThenAPointerLost", [](Profile& p) {
      p.installOlder("app-v1.26.4-20250101-000000");
      p.work("factura-1.xml", 90);
      p.work("factura-2.xml", 30);
      const std::string half = p.root + "\\versions\\app-v1.26.4-20260101-000000";
      for (const char* file : {"router.php", "index.php", "health.php", "storage\\.htaccess"}) {
        writeText(joinPath(half, file), "<?php");
      }
      writeText(half + "\\storage\\cfdi\\factura-1.xml", "<cfdi factura-1.xml/>");
      ASSERT_TRUE(removeEntry(p.root + "\\active-app.txt"));
      p.install(6);
    }, {"factura-1.xml", "factura-2.xml"}, 1},
    // The user's first invoice was dated while the clock ran ahead. After a whole removal the
    // reinstall carries the kept storage but cannot delete it (a scanner holds a file), and the
    // user makes a second invoice with the clock right again. The next update must carry it.
    Interleaving{"AKeptStorageLeftBehindAndDatedAheadThenAnUpdate", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml", -2 * 365 * 24 * 60);
      p.remove();
      const std::string held = p.root + "\\storage\\cfdi\\factura-1.xml";
      HANDLE scanner = CreateFileW(toWide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
      p.install(6);
      CloseHandle(scanner);
      p.work("factura-2.xml");
      p.install(7);
    }, {"factura-1.xml", "factura-2.xml"}, 4},
    // A whole removal, then back to an older installer, which knows nothing of the storage kept
    // beside data and starts its version with an empty one; the user makes an invoice there.
    // The next installation of ours must hold both: the kept storage's files are the ones the
    // database already names.
    Interleaving{"AWholeRemovalThenAnOlderInstallerThenAnUpdate", [](Profile& p) {
      p.install(5);
      p.work("factura-1.xml", 60);
      p.remove();
      p.installOlder("app-v1.26.4-20260101-000000");
      p.work("factura-2.xml", 5);
      p.install(6);
    }, {"factura-1.xml", "factura-2.xml"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The removal stopped after each of its deletions in turn (a kill, a power cut), then an
// installation: it starts from the user's newest storage every time, never from 1.26.9's
// older one and never from an empty one, and no archive is lost.
TEST(RemovalStoppedAnywhere, TheReinstallStartsFromTheNewestStorage) {
  int points = 0;
  {
    Profile whole;
    olderVersionsOfOneSecond(whole);
    deletionPoints = 0;
    whole.remove();
    points = deletionPoints;
  }
  ASSERT_GT(points, 10);
  for (int stop = 0; stop <= points; ++stop) {
    Profile profile;
    olderVersionsOfOneSecond(profile);
    profile.remove(stop);
    profile.install(6);
    EXPECT_EQ(profile.activeInvoices(), (std::set<std::string>{"factura-1.xml", "factura-2.xml"}))
        << "stopped after " << stop << " of " << points << " deletions";
    EXPECT_EQ(profile.archives.size(), 2u);
    if (HasFailure()) break;
  }
}

// The user changes an invoice in place after the last update, and the removal is stopped after
// each of its deletions in turn: the reinstall recovers an older version whose copy of that
// invoice is stale, and the storage the removal kept, which holds the new one, must win by
// what happened, not by how many files each holds.
TEST(RemovalStoppedAnywhere, TheReinstallKeepsTheNewestBytesOfAFileChangedInPlace) {
  const auto before = [](Profile& p) {
    p.installOlder("app-v1.26.5-20250101-080000");
    p.work("factura-1.xml", 600);
    p.work("factura-2.xml", 600);
    p.install(6);
    p.change("factura-1.xml", "NUEVA");
  };
  int points = 0;
  {
    Profile whole;
    before(whole);
    deletionPoints = 0;
    whole.remove();
    points = deletionPoints;
  }
  for (int stop = 0; stop <= points; ++stop) {
    Profile profile;
    before(profile);
    profile.remove(stop);
    profile.install(7);
    EXPECT_EQ(profile.activeContents(), (std::map<std::string, std::string>{
                                            {"factura-1.xml", "NUEVA"},
                                            {"factura-2.xml", "<cfdi factura-2.xml/>"}}))
        << "stopped after " << stop << " of " << points << " deletions";
    if (HasFailure()) break;
  }
}

// A whole removal keeps a storage with more files; an older installer, which knows nothing of
// it, starts an empty version, where the user saves a newer copy of one of them. Then each row's
// runs, and an installation of ours: it holds every file, and that one with its newest bytes.
struct AfterAnOlderInstallersCopy {
  const char* name;
  std::function<void(Profile&)> runs;
};

class KeptStorageTest : public testing::TestWithParam<AfterAnOlderInstallersCopy> {};

TEST_P(KeptStorageTest, TheNewerCopyInAnOlderInstallersVersionKeepsItsName) {
  Profile p;
  p.install(5);
  p.work("factura-1.xml", 600);
  p.work("factura-2.xml", 600);
  p.remove();
  p.installOlder("app-v1.26.4-20260101-000000");
  p.change("factura-1.xml", "NUEVA");
  GetParam().runs(p);
  p.install(7);
  EXPECT_EQ(p.activeContents(), (std::map<std::string, std::string>{
                                    {"factura-1.xml", "NUEVA"}, {"factura-2.xml", "<cfdi factura-2.xml/>"}}));
}

INSTANTIATE_TEST_SUITE_P(Table, KeptStorageTest, testing::Values(
    // The kept storage holds more names: that never makes it the newer.
    AfterAnOlderInstallersCopy{"NothingMore", [](Profile&) {}},
    // Another older installer's run stopped between taking active-app.txt away and moving its
    // ".new" into place: the pointer is lost, but no removal took it, so the kept storage is
    // still the older one.
    AfterAnOlderInstallersCopy{"AnOlderInstallersStopLosesThePointer", [](Profile& p) {
      p.installOlder("app-v1.26.4-20260102-000000");
      ASSERT_TRUE(moveReplace(p.root + "\\active-app.txt", p.root + "\\active-app.txt.new"));
    }},
    // A removal joins the kept storage into the active one and cannot delete it (a scanner
    // holds a file of it): it keeps the pointer, which still names the active version, so that
    // the kept storage is never taken for the newer.
    AfterAnOlderInstallersCopy{"ARemovalCannotDeleteTheKeptStorage", [](Profile& p) {
      const std::string held = p.root + "\\storage\\cfdi\\factura-1.xml";
      HANDLE scanner = CreateFileW(toWide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
      p.remove();
      CloseHandle(scanner);
      ASSERT_TRUE(exists(held));
      EXPECT_TRUE(exists(p.root + "\\active-app.txt"));
    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qd
