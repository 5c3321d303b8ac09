#include "launcher/server.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/text.h"
#include "tests/launcher/fixture.h"

namespace qd::launcher {
namespace {

using test::HeldPort;

class ServerTest : public test::LauncherTest {
 protected:
  std::string missing(std::string_view path) {
    return "falta un archivo de la instalación: " + std::string(path);
  }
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
  std::vector<std::unique_ptr<HeldPort>> held;
  const std::uint16_t first = test::firstFreePort();
  ASSERT_NE(first, 0) << "every port of the range is taken by other programs";
  held.push_back(std::make_unique<HeldPort>(first));
  EXPECT_EQ(freePort(), test::firstFreePort(first + 1));
  const auto rest = HeldPort::wholeRange();
  const auto none = freePort();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "no hay un puerto local disponible");
}

TEST_F(ServerTest, StartsPhpsServerDetachedWithTheApplicationsLocations) {
  test::ScopedEnv lowerCase("quilvera_do_data_dir", "C:\\otros\\datos");
  test::ScopedEnv unrelated("QD_TEST_KEEP", "sí");

  const std::uint16_t expected = test::firstFreePort();
  const std::string address = format("127.0.0.1:%d", expected);
  const auto port = startServer();
  ASSERT_TRUE(port.has_value()) << port.error().text;
  EXPECT_EQ(*port, expected);
  EXPECT_EQ(test::readText(portFile), std::to_string(expected));

  const auto runs = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(runs.size(), 1u);
  const test::PhpStandinRun& run = runs[0];
  EXPECT_EQ(run.argv, (std::vector<std::string>{
      runtime + "\\php.exe", "-c", runtime + "\\php.ini", "-S", address, "-t", app,
      app + "\\router.php"}));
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
  // The server's own messages go to the log, which is appended to, never truncated.
  EXPECT_NE(test::readText(serverLog).find("Development Server (http://" + address + ") started"),
            std::string::npos);
}

TEST_F(ServerTest, ReusesTheRememberedServerWithoutStartingAnything) {
  const std::uint16_t remembered = test::firstFreePort();
  startStandinServer(runtime, remembered);
  test::writeText(portFile, format("%d\r\n", remembered));
  test::removeTree(app);  // not even looked at

  EXPECT_EQ(startServer(), remembered);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);  // only the server this test started
  EXPECT_FALSE(exists(serverLog));
  EXPECT_EQ(test::readText(portFile), format("%d\r\n", remembered));
}

TEST_F(ServerTest, StartsAnotherServerWhenTheRememberedOneIsNotCurrent) {
  test::setPhpServerScript(runtime, R"(body {"ok":true,"app":"quilvera-do","version":"1.26.5"})");
  const std::uint16_t old = test::firstFreePort();
  startStandinServer(runtime, old);
  test::writeText(portFile, std::to_string(old));
  test::setPhpServerScript(runtime, "");

  const std::uint16_t next = test::firstFreePort();  // the old server keeps its port
  EXPECT_EQ(startServer(), next);
  EXPECT_EQ(test::readText(portFile), std::to_string(next));
  const auto runs = test::waitForPhpStandinRuns(runtime, 2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].argv[4], format("127.0.0.1:%d", next));
}

TEST_F(ServerTest, AnInvalidPortFileMeansANewServer) {
  test::writeText(portFile, "80");
  const std::uint16_t expected = test::firstFreePort();
  EXPECT_EQ(startServer(), expected);
  EXPECT_EQ(test::readText(portFile), std::to_string(expected));
}

TEST_F(ServerTest, StartsOnTheNextPortWhenTheFirstFreeIsTaken) {
  const std::uint16_t first = test::firstFreePort();
  HeldPort taken(first);
  const std::uint16_t next = test::firstFreePort(first + 1);
  EXPECT_EQ(startServer(), next);
  EXPECT_EQ(test::waitForPhpStandinRuns(runtime, 1).at(0).argv.at(4), format("127.0.0.1:%d", next));
}

TEST_F(ServerTest, NoFreePortStartsNothing) {
  const auto held = HeldPort::wholeRange();
  const auto port = startServer();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, "no hay un puerto local disponible");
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

  const auto port = startServer();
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
  const auto port = startServer();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, missing(root + "\\versions\\app-v1.26.6\\router.php"));
}

TEST_F(ServerTest, AnUnopenableLogIsTheError) {
  test::makeDirectory(serverLog);
  const auto port = startServer();
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(serverLog), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(runtime + "\\php-standin-record.txt"));
}

TEST_F(ServerTest, APhpThatCannotStartIsTheError) {
  test::writeText(runtime + "\\php.exe", "no es un programa");
  const auto port = startServer();
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(runtime + "\\php.exe"), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(portFile));
}

TEST_F(ServerTest, AServerThatNeverAnswersNamesTheLog) {
  test::writeText(serverLog, "línea anterior\r\n");
  test::setPhpServerScript(runtime, "stderr Failed to listen on 127.0.0.1:8787\\n\nexit 1\n");

  const std::uint16_t expected = test::firstFreePort();
  const auto port = startServer();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, "el servidor local no respondió; revise " + serverLog);
  // The next launch tests the new port first; PHP's reason is in the log, after what was there.
  EXPECT_EQ(test::readText(portFile), std::to_string(expected));
  EXPECT_EQ(test::readText(serverLog), "línea anterior\r\nFailed to listen on 127.0.0.1:8787\n");
}

}  // namespace
}  // namespace qd::launcher
