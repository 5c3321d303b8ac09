#include "launcher/server.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/net.h"
#include "common/server_record.h"

#include "common/fs.h"
#include "common/text.h"
#include "tests/launcher/fixture.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;
using test::HeldPort;

class ServerTest : public test::LauncherTest {
 protected:
  std::string missing(std::string_view path) {
    return "falta un archivo de la instalación: " + std::string(path);
  }
  static bool isRunning(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }
  static void installPhpStandin(std::string_view dir) { test::installPhpStandin(dir); }

  SystemNetwork network;
  std::string recordFile = root + "\\runtime\\server-1.26.6.txt";
};

struct PortCase {
  const char* content;  // nullptr: no port file
  std::uint16_t port;
};

class ReadPortTest : public ServerTest, public testing::WithParamInterface<PortCase> {};

TEST_P(ReadPortTest, AcceptsOnlyPortsFrom1024To65535) {
  if (GetParam().content != nullptr) test::writeText(portFile, GetParam().content);
  EXPECT_EQ(readPort(), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadPortTest, testing::Values(
    PortCase{"8787", 8787}, PortCase{"8787\r\n", 8787}, PortCase{" \t8788 \n", 8788},
    PortCase{"1024", 1024}, PortCase{"65535", 65535}, PortCase{"1023", 0}, PortCase{"80", 0},
    PortCase{"65536", 0}, PortCase{"99999999999999999999", 0}, PortCase{"-8787", 0},
    PortCase{"puerto", 0}, PortCase{"8787x", 0}, PortCase{"87 87", 0}, PortCase{"", 0},
    PortCase{nullptr, 0}));

TEST_F(ServerTest, WritePortCreatesItsFolderAndWritesBareDigits) {
  test::removeTree(root + "\\runtime");
  ASSERT_TRUE(writePort(8788).has_value());
  EXPECT_EQ(test::readText(portFile), "8788");
  EXPECT_EQ(launcher::portFile(), portFile);
}

TEST_F(ServerTest, FreePortSkipsTakenPortsAndFailsWhenAllAreTaken) {
  const std::uint16_t first = test::firstFreePort();
  std::vector<std::unique_ptr<HeldPort>> held;
  held.push_back(std::make_unique<HeldPort>(first));
  EXPECT_EQ(freePort(network), test::firstFreePort(first + 1));
  for (std::uint16_t port = 8787; port <= 8810; ++port) {
    if (canListenOn(port)) held.push_back(std::make_unique<HeldPort>(port));
  }
  const auto none = freePort(network);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "no hay un puerto local disponible");
}

TEST_F(ServerTest, StartsPhpsServerDetachedWithTheApplicationsLocationsAndANewKey) {
  test::ScopedEnv lowerCase("quilvera_do_data_dir", "C:\\otros\\datos");
  test::ScopedEnv unrelated("QD_TEST_KEEP", "sí");
  const std::uint16_t expected = test::firstFreePort();

  const auto server = startServer(network);
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_EQ(server->port, expected);
  EXPECT_EQ(test::readText(portFile), std::to_string(expected));

  const auto runs = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(runs.size(), 1u);
  const test::PhpStandinRun& run = runs[0];
  EXPECT_EQ(run.argv, (std::vector<std::string>{
      runtime + "\\php.exe", "-c", runtime + "\\php.ini", "-S", format("127.0.0.1:%d", expected),
      "-t", app, app + "\\router.php"}));
  EXPECT_EQ(run.workingDirectory, app);
  EXPECT_EQ(run.showWindow, "0");  // SW_HIDE
  EXPECT_EQ(run.standardInput, "device");
  EXPECT_EQ(run.console, "none");  // detached
  EXPECT_EQ(run.env("QUILVERA_DO_DATA_DIR"), root + "\\data");
  EXPECT_EQ(run.env("QUILVERA_DO_DOCUMENTS"), home / "Documents\\Quilvera Do");
  EXPECT_EQ(run.env("QUILVERA_DO_CA_BUNDLE"), runtime + "\\cacert.pem");
  EXPECT_EQ(run.env("QUILVERA_DO_SECURE_DIR"), root + "\\secure");
  EXPECT_EQ(run.env("QD_TEST_KEEP"), "sí");
  int dataDirEntries = 0;
  for (const std::string& entry : run.environment) {
    if (equalFold(entry.substr(0, entry.find('=')), "QUILVERA_DO_DATA_DIR")) ++dataDirEntries;
  }
  EXPECT_EQ(dataDirEntries, 1);

  // A key of 256 random bits, handed to PHP and kept in the user's own record beside the
  // port file, with the process it was given to.
  const std::string key = run.env("QUILVERA_DO_ACCESS_KEY");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(server->key, key);
  const auto record = readServerRecord(recordFile);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, (ServerRecord{static_cast<std::uint32_t>(run.pid), record->started,
                                   runtime + "\\php.exe", expected, key}));
  EXPECT_NE(record->started, 0u);

  // The server's own messages go to the log, which is appended to, never truncated.
  EXPECT_NE(test::readText(serverLog).find(format("Development Server (http://127.0.0.1:%d) started", expected)),
            std::string::npos);
}

TEST_F(ServerTest, ReusesItsOwnServerWithoutStartingAnything) {
  const auto first = startServer(network);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  test::removeTree(app);  // not even looked at

  const auto second = startServer(network);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

TEST_F(ServerTest, AStrangersServerOnTheRememberedPortIsNeverReusedNorTouched) {
  // Another account's server answers the three fragments on the port our port file names.
  const std::uint16_t theirs = test::firstFreePort();
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  startStandinServer(strangerDir, theirs);
  test::writeText(portFile, std::to_string(theirs));
  writeServerRecord(recordFile, {4, 5, runtime + "\\php.exe", theirs, std::string(64, 'e')});

  const std::uint16_t ours = test::firstFreePort(theirs + 1);
  const auto server = startServer(network);
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_EQ(server->port, ours);
  EXPECT_EQ(test::waitForPhpStandinRuns(runtime, 1).size(), 1u);
  // Still there, still answering.
  const auto answer = loopbackGet(theirs, "/health.php", {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_NE(answer->body.find("quilvera-do"), std::string::npos);
}

TEST_F(ServerTest, OurServerThatFailsTheCheckIsEndedBeforeANewOneStarts) {
  // A damaged database: our own server answers, but not as a current server.
  test::setPhpServerScript(runtime, "status 500\nbody <h1>Error</h1>\n");
  const auto failed = startServer(network);
  ASSERT_FALSE(failed.has_value());
  const auto runs = test::readPhpStandinRuns(runtime);
  ASSERT_EQ(runs.size(), 1u);
  // A stranger's server, which must survive all of this.
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  const std::uint16_t theirs = test::firstFreePort();
  startStandinServer(strangerDir, theirs);

  test::setPhpServerScript(runtime, "");
  const auto server = startServer(network);
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_FALSE(isRunning(runs[0].pid));
  EXPECT_TRUE(isRunning(test::readPhpStandinRuns(strangerDir).at(0).pid));
  // The ended server's port is free again, so the new one may take it.
  EXPECT_EQ(test::waitForPhpStandinRuns(runtime, 2).size(), 2u);
}

TEST_F(ServerTest, AnInvalidPortFileMeansANewServer) {
  test::writeText(portFile, "80");
  const std::uint16_t expected = test::firstFreePort();
  EXPECT_EQ(startServer(network).value_or(LocalServer{}).port, expected);
  EXPECT_EQ(test::readText(portFile), std::to_string(expected));
}

TEST_F(ServerTest, StartsOnTheNextPortWhenTheFirstFreeOneIsTaken) {
  const std::uint16_t first = test::firstFreePort();
  HeldPort taken(first);
  const std::uint16_t next = test::firstFreePort(first + 1);
  EXPECT_EQ(startServer(network).value_or(LocalServer{}).port, next);
  EXPECT_EQ(test::waitForPhpStandinRuns(runtime, 1).at(0).argv.at(4), format("127.0.0.1:%d", next));
}

TEST_F(ServerTest, NoFreePortStartsNothing) {
  std::vector<std::unique_ptr<HeldPort>> held;
  for (std::uint16_t port = 8787; port <= 8810; ++port) {
    if (canListenOn(port)) held.push_back(std::make_unique<HeldPort>(port));
  }
  const auto server = startServer(network);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().text, "no hay un puerto local disponible");
  EXPECT_TRUE(test::readPhpStandinRuns(runtime).empty());
  EXPECT_FALSE(exists(serverLog));
}

struct MissingCase {
  const char* name;
  const char* inRuntime;  // what to remove, in the runtime or the application directory
  const char* inApp;
};

class MissingFileTest : public ServerTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFileTest, NamesTheFirstMissingFileAndStartsNothing) {
  const std::string removed = GetParam().inRuntime ? runtime + "\\" + GetParam().inRuntime
                                                   : app + "\\" + GetParam().inApp;
  test::removeTree(removed);
  test::removeTree(app + "\\index.php");  // missing too, but tested last

  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, missing(removed));
  EXPECT_FALSE(exists(runtime + "\\php-standin-record.txt"));
  EXPECT_FALSE(exists(serverLog));
  EXPECT_FALSE(exists(portFile));
}

INSTANTIATE_TEST_SUITE_P(Table, MissingFileTest, testing::Values(
    MissingCase{"PhpExe", "php.exe", nullptr}, MissingCase{"PhpIni", "php.ini", nullptr},
    MissingCase{"Router", nullptr, "router.php"}, MissingCase{"Index", nullptr, "index.php"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, APointerOutsideTheRootFallsBackToTheDefaultApplication) {
  test::writeText(home / "fuera\\app\\router.php", "<?php return false;\n");
  test::writeText(home / "fuera\\app\\index.php", "<?php\n");
  test::writeText(root + "\\active-app.txt", home / "fuera\\app" + "\r\n");
  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, missing(root + "\\versions\\app-v1.26.6\\router.php"));
}

TEST_F(ServerTest, AnUnopenableLogIsTheError) {
  test::makeDirectory(serverLog);
  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(serverLog), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(runtime + "\\php-standin-record.txt"));
}

TEST_F(ServerTest, APhpThatCannotStartIsTheError) {
  test::writeText(runtime + "\\php.exe", "no es un programa");
  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(runtime + "\\php.exe"), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(portFile));
}

TEST_F(ServerTest, AServerThatEndsAtOnceIsReportedWithItsExitStatusAndTheLog) {
  test::writeText(serverLog, "línea anterior\r\n");
  test::setPhpServerScript(runtime, "stderr Failed to listen on 127.0.0.1:8787\\n\nexit 3\n");

  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text,
            "el servidor local se detuvo al iniciar: terminó con el código 3; revise " + serverLog);
  // The next launch tests the new port first; PHP's reason is in the log, after what was there.
  EXPECT_EQ(test::readText(portFile), std::to_string(test::firstFreePort()));
  EXPECT_EQ(test::readText(serverLog), "línea anterior\r\nFailed to listen on 127.0.0.1:8787\n");
}

TEST_F(ServerTest, AServerThatNeverProvesItselfNamesTheLog) {
  // It runs and answers the health report, but not the challenge: after the 35 tests it is
  // left running and the user is sent to the log.
  test::setPhpServerScript(runtime, "proof none\n");
  const auto port = startServer(network);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, "el servidor local no respondió; revise " + serverLog);
  EXPECT_TRUE(isRunning(test::readPhpStandinRuns(runtime).at(0).pid));
}

// Windows, unlike Wine, takes a second or two to refuse a connection where nobody listens.
// This network does the same, and counts what it cost.
class SlowRefusals final : public Network {
 public:
  bool tableReadable = true;
  int refusals = 0;
  std::chrono::milliseconds longestConnectLimit{0};

  bool canListenOn(std::uint16_t port) override { return real_.canListenOn(port); }
  std::optional<bool> listening(std::uint16_t port) override {
    if (!tableReadable) return std::nullopt;
    return real_.listening(port);
  }
  Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                         std::span<const std::string> headers, const HttpLimits& limits) override {
    longestConnectLimit = std::max(longestConnectLimit, limits.connect);
    if (real_.listening(port) == false) {
      ++refusals;
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limits.connect, 2s));
      return fail("no se pudo conectar");
    }
    return real_.get(port, target, headers, limits);
  }

 private:
  SystemNetwork real_;
};

TEST_F(ServerTest, TheSystemsListenerTableIsReadable) {
  // The two tests below rely on it, as the launcher does on Windows.
  const std::uint16_t port = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  EXPECT_EQ(loopbackListening(port), false);
  HeldPort held(port);
  EXPECT_EQ(loopbackListening(port), true);
}

TEST_F(ServerTest, ASlowRefusalIsNeverPaidWhereTheTableShowsNobodyListening) {
  // A stale port file and record, and a php.exe that ends at once.
  const std::uint16_t stale = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  test::writeText(portFile, std::to_string(stale));
  writeServerRecord(recordFile, {4, 5, runtime + "\\php.exe", stale, std::string(64, 'e')});
  test::setPhpServerScript(runtime, "exit 3\n");
  SlowRefusals slow;

  const auto server = startServer(slow);
  ASSERT_FALSE(server.has_value());
  EXPECT_NE(server.error().text.find("terminó con el código 3"), std::string::npos) << server.error().text;
  EXPECT_EQ(slow.refusals, 0);
}

TEST_F(ServerTest, WithoutTheTableEachConnectIsCutShortAndAnEndedServerStopsTheWait) {
  const std::uint16_t stale = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  test::writeText(portFile, std::to_string(stale));
  writeServerRecord(recordFile, {4, 5, runtime + "\\php.exe", stale, std::string(64, 'e')});
  test::setPhpServerScript(runtime, "exit 3\n");
  SlowRefusals slow;
  slow.tableReadable = false;

  const auto server = startServer(slow);
  ASSERT_FALSE(server.has_value());
  // The ended server is reported as such, not after 35 slow refusals.
  EXPECT_NE(server.error().text.find("terminó con el código 3"), std::string::npos) << server.error().text;
  EXPECT_GE(slow.refusals, 1);  // the stale port, at least
  EXPECT_LT(slow.refusals, 35);
  EXPECT_LT(slow.longestConnectLimit, 2s);
}

}  // namespace
}  // namespace qd::launcher
