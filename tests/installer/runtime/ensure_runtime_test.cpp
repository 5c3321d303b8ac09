#include "installer/runtime/ensure_runtime.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/files/security.h"
#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/desktop/progress.h"
#include "installer/progress_texts.h"
#include "tests/support/disk_ledger.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/https_fixture.h"
#include "tests/support/progress_checks.h"
#include "tests/support/php_standin.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_samples.h"

namespace qd::installer {
namespace {

using test::ScopedEnv;

const std::string kLegacyRuntime = "C:\\Quilvera Do\\runtime\\php";
constexpr std::string_view kFailingPhp = "stdout NO\nexit 0\n";

// A file held open without sharing, so that Windows can neither read nor delete it.
class LockedFile {
 public:
  explicit LockedFile(std::string_view path) {
    test::writeText(path, "en uso");
    handle_ = CreateFileW(toWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~LockedFile() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

std::string digestOf(std::string_view bytes) {
  auto hash = Sha256::create();
  (void)hash->add(bytes);
  return *hash->finishHex();
}

// Public members: the failure table below arranges its cases through them.
class EnsureRuntimeTest : public testing::Test {
 public:
  test::HttpsFixture server = test::httpsFixture();
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  std::string root = home / "raíz";
  std::string tempDir = home / "temp";
  ScopedEnv tmp{"TMP", tempDir};
  ScopedEnv temp{"TEMP", tempDir};
  ScopedEnv https{"HTTPS_PROXY", std::nullopt};
  ScopedEnv http{"HTTP_PROXY", std::nullopt};
  ScopedEnv noProxy{"NO_PROXY", std::nullopt};
  test::RecordingDesktop desktop;
  test::FixedClock clock;

  std::string archive = tempDir + "\\QuilveraDo-php-1.26.6.zip";
  std::string fresh = root + "\\runtime\\php-v1.26.6";
  std::string migrated = root + "\\runtime\\php-v1.26.6-migrado";
  std::string pointer = root + "\\active-runtime.txt";

  void SetUp() override {
    test::makeDirectory(tempDir);
    test::makeDirectory(root);
  }

  // A runtime whose php.exe answers `script` (nothing: it prints "OK").
  static void placeRuntime(std::string_view dir, std::string_view script = "") {
    test::installPhpStandin(dir);
    if (!script.empty()) test::setPhpRunScript(dir, script);
  }

  // Serves an archive laid out as the official one, php.exe at its top, with `extra`
  // entries; the source names it with its digest.
  PhpSource serveArchive(std::string_view script = "", std::vector<test::ZipContent> extra = {}) {
    const std::string stage = home / "stage";
    test::installPhpStandin(stage);
    std::vector<test::ZipContent> entries = {{"php.exe", test::readText(stage + "\\php.exe")},
                                             {"ext/php_curl.dll", "dll"}};
    if (!script.empty()) entries.push_back({"php-standin-run.txt", std::string(script)});
    entries.insert(entries.end(), extra.begin(), extra.end());
    static int served = 0;
    const std::string name = "php-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(served++) + ".zip";
    const std::string path = joinPath(server.files, name);
    EXPECT_TRUE(test::writeZip(path, entries).has_value());
    return {{server.trusted + "/files/" + name}, digestOf(test::readText(path))};
  }

  // A source that fails the run if tier 3 is ever reached.
  PhpSource unreachable() const {
    return {{server.trusted + "/status/503/none"}, std::string(64, '0')};
  }

  Result<std::string> run(const PhpSource& source) {
    return ensureRuntime(root, desktop, clock, source);
  }

  void expectPrepared(std::string_view dir) {
    // The bundle of the source tree, not the copy compiled into the installer.
    EXPECT_TRUE(test::readText(joinPath(dir, "cacert.pem")) == test::readText(QD_CA_BUNDLE_SOURCE));
    EXPECT_TRUE(exists(joinPath(dir, "php.ini")));
  }
};

// ---- tier 1: reuse

TEST_F(EnsureRuntimeTest, AValidActiveRuntimeIsPreparedAndKeptWithoutNetworkOrPointerChange) {
  const std::string active = root + "\\runtime\\php-v1.26.5";
  placeRuntime(active);
  ASSERT_TRUE(writePointer(root, kActiveRuntimeFile, active).has_value());
  test::writeText(active + "\\cacert.pem", "viejo");

  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, active);
  expectPrepared(active);
  EXPECT_EQ(test::readText(pointer), "runtime\\php-v1.26.5\r\n");
  EXPECT_TRUE(desktop.boxes.empty());
}

// The active runtime's files are read by a server that may be running: each is replaced whole,
// never truncated and rewritten where PHP (or a stop midway) could find half of it.
TEST_F(EnsureRuntimeTest, TheActiveRuntimesFilesAreReplacedWholeAndOnTheDiskFirst) {
  const std::string active = root + "\\runtime\\php-v1.26.5";
  placeRuntime(active);
  ASSERT_TRUE(writePointer(root, kActiveRuntimeFile, active).has_value());
  test::writeText(active + "\\cacert.pem", "viejo");
  test::writeText(active + "\\php.ini", "viejo");

  test::DiskLedger ledger({root});
  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(ledger.faults(), std::vector<std::string>{});
  EXPECT_EQ(ledger.unflushed(), std::vector<std::string>{});
  for (const char* name : {"cacert.pem", "php.ini"}) {
    const std::string file = joinPath(active, name);
    const auto changes = ledger.changes();
    EXPECT_TRUE(std::ranges::any_of(changes, [&](const test::DiskLedger::Change& c) {
      return c.change == DiskChange::moved && c.path == file + ".new" && c.other == file;
    })) << name;
  }
  expectPrepared(active);
}

TEST_F(EnsureRuntimeTest, WithoutAPointerTheDefaultRuntimeIsUsedAndNoPointerIsWritten) {
  placeRuntime(root + "\\runtime\\php");
  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, root + "\\runtime\\php");
  EXPECT_FALSE(exists(pointer));
}

// A run that lost active-runtime.txt: the runtime it named, or one beside it, is still there.
TEST_F(EnsureRuntimeTest, ALostPointerTakesTheLastPreparedRuntimeThatWorksBeforeAnyCopy) {
  const std::string older = root + "\\runtime\\php-v1.26.4";
  const std::string newer = root + "\\runtime\\php-v1.26.5";
  const std::string broken = root + "\\runtime\\php-v1.26.5-migrado";
  placeRuntime(older);
  placeRuntime(newer);
  placeRuntime(broken, kFailingPhp);
  placeRuntime(kLegacyRuntime);
  // When each was last made ready: the broken one most recently.
  const std::pair<std::string, std::uint64_t> prepared[] = {
      {older, 133000000000000000ull}, {newer, 133100000000000000ull}, {broken, 133200000000000000ull}};
  for (const auto& [dir, time] : prepared) {
    test::writeText(dir + "\\php.ini", "; anterior");
    HANDLE ini = CreateFileW(toWide(dir + "\\php.ini").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ini, INVALID_HANDLE_VALUE);
    const FILETIME when{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(ini, nullptr, nullptr, &when));
    CloseHandle(ini);
  }
  EXPECT_EQ(runtimesOnDisk(root), (std::vector<std::string>{broken, newer, older}));

  for (const char* lost : {"runtime\\php-v1.26.3\r\n", " \r\n", ""}) {
    if (*lost == 0) {
      ASSERT_TRUE(removeEntry(pointer).has_value());
    } else {
      test::writeText(pointer, lost);
    }
    auto dir = run(unreachable());
    ASSERT_TRUE(dir.has_value()) << dir.error().text;
    EXPECT_EQ(*dir, newer) << lost;
    EXPECT_EQ(test::readText(pointer), "runtime\\php-v1.26.5\r\n") << lost;
    expectPrepared(newer);
  }
  EXPECT_FALSE(exists(migrated));  // the legacy runtime was not needed
  EXPECT_TRUE(desktop.boxes.empty());
}

// ---- tier 2: migration

TEST_F(EnsureRuntimeTest, WithoutAnActivePhpTheLegacyRuntimeIsCopiedValidatedAndPointedTo) {
  test::makeDirectory(root + "\\runtime\\php");  // a directory, but no php.exe in it
  placeRuntime(kLegacyRuntime);
  test::writeText(kLegacyRuntime + "\\ext\\php_curl.dll", "dll");

  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, migrated);
  EXPECT_EQ(test::readText(migrated + "\\ext\\php_curl.dll"), "dll");
  expectPrepared(migrated);
  EXPECT_EQ(test::readText(pointer), "runtime\\php-v1.26.6-migrado\r\n");
  EXPECT_FALSE(exists(kLegacyRuntime + "\\cacert.pem"));  // the legacy layout is only read
  EXPECT_TRUE(desktop.boxes.empty());
}

// Another account may have replaced what the legacy runtime would run: it is passed over,
// with one line for the log saying why, and the official build is downloaded.
TEST_F(EnsureRuntimeTest, ALegacyRuntimeOthersMayChangeIsNotCopiedNorRun) {
  placeRuntime(kLegacyRuntime);
  auto user = currentUserSid();
  ASSERT_TRUE(user.has_value());
  const std::string closed = "O:" + *user + "D:(A;;FA;;;" + *user + ")(A;;FA;;;SY)";
  const std::string phpExe = kLegacyRuntime + "\\php.exe";
  std::vector<std::string> notes;
  auto dir = ensureRuntime(
      root, desktop, clock, serveArchive(), [&](std::string_view line) { notes.emplace_back(line); },
      [&](std::string_view path) -> Result<std::string> {
        return path == phpExe ? "O:BAD:(A;ID;0x1301bf;;;AU)(A;ID;FA;;;SY)" : closed;
      });
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fresh);
  EXPECT_EQ(notes, std::vector<std::string>{"Runtime heredado omitido: otras cuentas pueden "
                                            "modificar C:\\Quilvera Do\\runtime\\php\\php.exe "
                                            "(S-1-5-11)"});
  EXPECT_FALSE(exists(migrated));
  EXPECT_TRUE(desktop.boxes.empty());  // the download shows its progress, never a box
}

TEST_F(EnsureRuntimeTest, ALegacyRuntimeOnlyTheUserAndTheSystemMayChangeIsMigratedSilently) {
  placeRuntime(kLegacyRuntime);
  auto user = currentUserSid();
  ASSERT_TRUE(user.has_value());
  std::vector<std::string> notes;
  auto dir = ensureRuntime(
      root, desktop, clock, unreachable(), [&](std::string_view line) { notes.emplace_back(line); },
      [&](std::string_view) -> Result<std::string> {
        return "O:" + *user + "D:(A;;FA;;;" + *user + ")(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
      });
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, migrated);
  EXPECT_TRUE(notes.empty());
}

TEST_F(EnsureRuntimeTest, AnInvalidMigratedRuntimeIsRebuiltFromTheLegacyOne) {
  placeRuntime(migrated, kFailingPhp);
  test::writeText(migrated + "\\sobrante.txt", "x");
  ASSERT_TRUE(writePointer(root, kActiveRuntimeFile, migrated).has_value());
  placeRuntime(kLegacyRuntime);

  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, migrated);
  EXPECT_FALSE(exists(migrated + "\\sobrante.txt"));
  EXPECT_FALSE(exists(migrated + "\\php-standin-run.txt"));
}

// ---- failures that a run passes over: what they leave, and the runtime it still returns

struct IgnoredFailure {
  std::string what;
  // Brings the failure about; what it returns lives until the run has ended.
  std::function<std::shared_ptr<void>(EnsureRuntimeTest&)> arrange;
  std::function<std::string(EnsureRuntimeTest&)> expectedDir;
  std::function<void(EnsureRuntimeTest&)> expectLeft;
};

class IgnoredFailureTest : public EnsureRuntimeTest,
                           public testing::WithParamInterface<IgnoredFailure> {};

TEST_P(IgnoredFailureTest, IsPassedOverAndTheRuntimeReturned) {
  const auto held = GetParam().arrange(*this);
  auto dir = run(unreachable());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, GetParam().expectedDir(*this));
  GetParam().expectLeft(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, IgnoredFailureTest, testing::Values(
    IgnoredFailure{"configuration of a found runtime cannot be written",
                   [](EnsureRuntimeTest& t) {
                     EnsureRuntimeTest::placeRuntime(t.root + "\\runtime\\php");
                     test::makeDirectory(t.root + "\\runtime\\php\\cacert.pem");   // cannot be written as a file
                     test::makeDirectory(t.root + "\\runtime\\php\\php.ini.new");  // nor can php.ini be replaced
                     return std::shared_ptr<void>();
                   },
                   [](EnsureRuntimeTest& t) { return t.root + "\\runtime\\php"; },
                   [](EnsureRuntimeTest& t) {
                     EXPECT_EQ(statPath(t.root + "\\runtime\\php\\cacert.pem")->kind, EntryKind::directory);
                   }},
    IgnoredFailure{"what cannot be removed from the old migrated runtime",
                   [](EnsureRuntimeTest& t) {
                     EnsureRuntimeTest::placeRuntime(kLegacyRuntime);
                     return std::shared_ptr<void>(std::make_shared<LockedFile>(t.migrated + "\\en-uso.txt"));
                   },
                   [](EnsureRuntimeTest& t) { return t.migrated; },
                   [](EnsureRuntimeTest& t) { EXPECT_TRUE(exists(t.migrated + "\\php.exe")); }},
    IgnoredFailure{"configuration of the migrated runtime cannot be written",
                   [](EnsureRuntimeTest&) {
                     EnsureRuntimeTest::placeRuntime(kLegacyRuntime);
                     test::makeDirectory(kLegacyRuntime + "\\cacert.pem");  // copied as a directory
                     return std::shared_ptr<void>();
                   },
                   [](EnsureRuntimeTest& t) { return t.migrated; },
                   [](EnsureRuntimeTest& t) {
                     EXPECT_EQ(statPath(t.migrated + "\\cacert.pem")->kind, EntryKind::directory);
                   }},
    IgnoredFailure{"the pointer to the migrated runtime cannot be written",
                   [](EnsureRuntimeTest& t) {
                     EnsureRuntimeTest::placeRuntime(kLegacyRuntime);
                     test::makeDirectory(t.pointer + ".new");
                     return std::shared_ptr<void>();
                   },
                   [](EnsureRuntimeTest& t) { return t.migrated; },
                   [](EnsureRuntimeTest& t) { EXPECT_FALSE(exists(t.pointer)); }}),
    [](const testing::TestParamInfo<IgnoredFailure>& info) { return test::caseName(info.param.what); });

// ---- tier 3: the official build downloaded, from the release address or after its 404

class DownloadedTest : public EnsureRuntimeTest, public testing::WithParamInterface<bool> {};

TEST_P(DownloadedTest, WithNothingToReuseTheOfficialBuildIsDownloadedWithoutABox) {
  PhpSource source = serveArchive();
  if (GetParam()) source.urls.insert(source.urls.begin(), server.trusted + "/status/404/none");
  auto dir = run(source);
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fresh);
  EXPECT_TRUE(desktop.boxes.empty());  // the download shows its progress, never a box
  EXPECT_EQ(test::readText(fresh + "\\ext\\php_curl.dll"), "dll");
  expectPrepared(fresh);
  EXPECT_EQ(test::readText(pointer), "runtime\\php-v1.26.6\r\n");
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(archive + ".part"));
  EXPECT_TRUE(desktop.reports.empty());  // done within the first second
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadedTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterA404TheArchivesAddress" : "TheReleaseAddress");
                         });

// ---- tier 3: download

TEST_F(EnsureRuntimeTest, ADownloadThatTakesASecondShowsItsBytesAndEndsAtTheTotal) {
  clock.tickStep = kProgressDelayMs;  // every piece received takes a second
  PhpSource source = serveArchive();
  source.urls.insert(source.urls.begin(), server.trusted + "/status/404/none");  // no body
  auto dir = run(source);
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_TRUE(desktop.boxes.empty());  // the download shows its progress, never a box
  EXPECT_FALSE(desktop.boxBesideProgress);
  ASSERT_NO_FATAL_FAILURE(test::expectCompleteProgress(desktop));
  const std::uint64_t size = statPath(joinPath(server.files, source.urls[1].substr(
                                                   source.urls[1].rfind('/') + 1)))->size;
  // Megabytes of 2^20 bytes, cut to tenths (the archive is far below a thousand).
  const std::uint64_t tenths = size * 10 / (1024 * 1024);
  const std::string mb = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
  EXPECT_EQ(desktop.reports.back(),
            (test::ProgressCall{"Descargando PHP oficial… " + mb + " de " + mb, size, size}));
}

TEST_F(EnsureRuntimeTest, EachTierThatFailsSilentlyHandsOnToTheNext) {
  placeRuntime(root + "\\runtime\\php", kFailingPhp);  // tier 1 does not validate
  placeRuntime(kLegacyRuntime, kFailingPhp);           // nor does tier 2
  auto dir = run(serveArchive());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fresh);
  EXPECT_TRUE(desktop.boxes.empty());  // the download shows its progress, never a box
  EXPECT_TRUE(exists(migrated + "\\php.exe"));  // the failed migration stays on disk
}

TEST_F(EnsureRuntimeTest, ALegacyRuntimeThatCannotBeCopiedLeadsToTheDownload) {
  placeRuntime(kLegacyRuntime);
  LockedFile unreadable(kLegacyRuntime + "\\php8.dll");
  auto dir = run(serveArchive());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fresh);
}

TEST_F(EnsureRuntimeTest, AnInvalidFreshRuntimeIsRemovedAndRebuilt) {
  placeRuntime(fresh, kFailingPhp);
  test::writeText(fresh + "\\sobrante.txt", "x");
  ASSERT_TRUE(writePointer(root, kActiveRuntimeFile, fresh).has_value());
  // What cannot be removed is ignored (the removal stops there, so it comes last).
  LockedFile busy(fresh + "\\zz-en-uso.txt");

  auto dir = run(serveArchive());
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fresh);
  EXPECT_FALSE(exists(fresh + "\\sobrante.txt"));
  EXPECT_TRUE(desktop.boxes.empty());  // the download shows its progress, never a box
}

TEST_F(EnsureRuntimeTest, AFailedExtractionKeepsTheArchiveForTheNextRunToReplace) {
  const PhpSource notAZip{{server.trusted + "/files/payload.bin"}, std::string(test::kPayloadDigest)};
  auto dir = run(notAZip);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(statPath(archive)->size, test::kPayloadSize);
  EXPECT_EQ(dir.error().text,  // the reader's error, unchanged
            "leer el ZIP " + archive + ": no es un archivo ZIP (falta el final del directorio central)");

  desktop.boxes.clear();
  auto again = run(serveArchive());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_FALSE(exists(archive));
}

// One way tier 3 can fail: how to bring it about, and the error the run must end with.
struct Tier3Failure {
  std::string what;
  struct Arranged {
    PhpSource source;
    std::string error;
    bool wholeText = true;  // false: `error` is how the text begins (Windows' own words follow)
  };
  std::function<Arranged(EnsureRuntimeTest&)> arrange;
};

class Tier3FailureTest : public EnsureRuntimeTest,
                         public testing::WithParamInterface<Tier3Failure> {};

// What another program puts in the place of the downloaded archive once it has been checked
// and named, before it is unpacked.
std::string swappedArchive;

void swapTheDownloadedArchive(std::string_view point, std::string_view subject) {
  if (point != "download-renamed") return;
  setCrashHook(nullptr);
  test::writeText(subject, swappedArchive);
}

TEST_P(Tier3FailureTest, EndsTheRunWithItsErrorAndLeavesThePointerAsItWas) {
  test::writeText(pointer, "runtime\\php-v1.26.5\r\n");  // names a directory that is gone
  const auto arranged = GetParam().arrange(*this);
  auto dir = run(arranged.source);
  setCrashHook(nullptr);
  ASSERT_FALSE(dir.has_value());
  if (arranged.wholeText) {
    EXPECT_EQ(dir.error().text, arranged.error);
  } else {
    EXPECT_EQ(dir.error().text.rfind(arranged.error, 0), 0u) << dir.error().text;
  }
  EXPECT_TRUE(desktop.boxes.empty());  // the driver shows the error, once the lock is let go
  EXPECT_EQ(test::readText(pointer), "runtime\\php-v1.26.5\r\n");
}

using Arranged = Tier3Failure::Arranged;

INSTANTIATE_TEST_SUITE_P(Table, Tier3FailureTest, testing::Values(
    Tier3Failure{"fresh directory cannot be created", [](EnsureRuntimeTest& t) {
       test::writeText(t.root + "\\runtime", "un archivo, no una carpeta");
       return Arranged{t.unreachable(), "crear la carpeta " + t.root + "\\runtime: ", false};
     }},
    Tier3Failure{"both addresses answer 404", [](EnsureRuntimeTest& t) {
       return Arranged{{{t.server.trusted + "/status/404/a", t.server.trusted + "/status/404/b"},
                        std::string(64, '0')},
                       "descargar PHP oficial: descarga HTTP 404"};
     }},
    Tier3Failure{"first address fails otherwise", [](EnsureRuntimeTest& t) {
       PhpSource source = t.serveArchive();
       source.urls.insert(source.urls.begin(), t.server.trusted + "/status/500/a");
       return Arranged{source, "descargar PHP oficial: descarga HTTP 500"};
     }},
    Tier3Failure{"digest mismatch", [](EnsureRuntimeTest& t) {
       PhpSource source = t.serveArchive();
       const std::string actual = source.digest;
       source.digest = std::string(64, 'a');
       return Arranged{source, "descargar PHP oficial: SHA-256 no coincide: " + actual};
     }},
    Tier3Failure{"archive changed after its download", [](EnsureRuntimeTest& t) {
       const std::string other = t.home / "otro.zip";
       EXPECT_TRUE(test::writeZip(other, {{"php.exe", "otro"}}).has_value());
       swappedArchive = test::readText(other);
       setCrashHook(&swapTheDownloadedArchive);
       return Arranged{t.serveArchive(), "SHA-256 no coincide: " + digestOf(swappedArchive)};
     }},
    Tier3Failure{"cacert.pem cannot be written", [](EnsureRuntimeTest& t) {
       return Arranged{t.serveArchive("", {{"cacert.pem.new/", ""}}),
                       "crear " + t.fresh + "\\cacert.pem.new: ", false};
     }},
    Tier3Failure{"php.ini cannot be written", [](EnsureRuntimeTest& t) {
       return Arranged{t.serveArchive("", {{"php.ini.new/", ""}}),
                       "crear " + t.fresh + "\\php.ini.new: ", false};
     }},
    Tier3Failure{"fresh runtime lacks extensions", [](EnsureRuntimeTest& t) {
       return Arranged{t.serveArchive(kFailingPhp),
                       "motor PHP: faltan extensiones de PHP: NO. Instale Microsoft Visual C++ "
                       "2015-2022 x64 mediante Windows Update y ejecute de nuevo el instalador"};
     }},
    Tier3Failure{"pointer cannot be written", [](EnsureRuntimeTest& t) {
       test::makeDirectory(t.pointer + ".new");
       return Arranged{t.serveArchive(), "crear " + t.pointer + ".new: ", false};
     }}),
    [](const testing::TestParamInfo<Tier3Failure>& info) { return test::caseName(info.param.what); });

// ---- the download with its fallback address

// The address and the digest themselves live in officialPhp() only: a copy of them here would
// prove nothing about the published archive. What proves them is the download on a real PC,
// compared with its digest (docs/windows-checklist.md, step 0). Here: their shape.
TEST_F(EnsureRuntimeTest, OfficialSourceIsTheReleaseThenTheArchivesAddressWithOneDigest) {
  const PhpSource official = officialPhp();
  ASSERT_EQ(official.urls.size(), 2u);
  const std::string releases = "https://downloads.php.net/~windows/releases/";
  const std::string& release = official.urls[0];
  ASSERT_EQ(release.rfind(releases, 0), 0u) << release;
  const std::string archive = release.substr(releases.size());
  EXPECT_EQ(official.urls[1], releases + "archives/" + archive);
  // The build the application needs: 8.5, non-thread-safe, x64, one file of the release folder.
  EXPECT_EQ(archive.rfind("php-8.5.", 0), 0u) << archive;
  EXPECT_TRUE(archive.ends_with("-nts-Win32-vs17-x64.zip")) << archive;
  EXPECT_EQ(archive.find('/'), std::string::npos) << archive;
  ASSERT_EQ(official.digest.size(), 64u);
  EXPECT_EQ(official.digest.find_first_not_of("0123456789abcdef"), std::string::npos) << official.digest;
  EXPECT_EQ(official.timeLimit, std::chrono::seconds(2100));
}

TEST_F(EnsureRuntimeTest, DownloadPhpReportsTheLastAddressesError) {
  const std::string dest = home / "php.zip";
  const PhpSource source{{server.trusted + "/status/404/a", server.untrusted + "/files/payload.bin"},
                         std::string(test::kPayloadDigest)};
  auto result = downloadPhp(source, dest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text.rfind("GET " + server.untrusted + "/files/payload.bin: ", 0), 0u)
      << result.error().text;
}

}  // namespace
}  // namespace qd::installer
