#include "launcher/server.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/net/net.h"
#include "common/install/server_record.h"

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "launcher/health.h"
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
  Result<LocalServer> start() { return startServer(launch(network)); }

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

// The system's table of listeners cannot be read: whether a port is free is then up to a bind.
class UnreadableTable final : public test::NetworkOver {
 public:
  std::optional<std::vector<Listener>> listeners(std::uint16_t) override { return std::nullopt; }
};

TEST_F(ServerTest, FreePortSkipsTakenPortsThenTakesWhatWindowsGivesThenFails) {
  HeldPort taken(ports[0]);
  EXPECT_EQ(freePort(network, ports.range()), ports[1]);
  UnreadableTable unreadable;
  EXPECT_EQ(freePort(unreadable, ports.range()), ports[1]);

  test::CrowdedNetwork crowded;
  crowded.rangeTaken = true;
  const auto any = freePort(crowded, ports.range());
  ASSERT_TRUE(any.has_value()) << any.error().text;
  EXPECT_TRUE(*any < ports[0] || *any > ports[2]) << *any;
  EXPECT_NE(*any, 0);

  crowded.nothingFree = true;
  const auto none = freePort(crowded, ports.range());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "no hay un puerto local disponible");
}

// The range's last port is one of it: with every other one taken, the server gets the last,
// whether the table of listeners or a bind tells that the others are taken.
TEST_F(ServerTest, FreePortTakesTheLastPortOfTheRangeWhenEveryOtherIsTaken) {
  HeldPort first(ports[0]);
  HeldPort second(ports[1]);
  EXPECT_EQ(freePort(network, ports.range()), ports[2]);
  UnreadableTable unreadable;
  EXPECT_EQ(freePort(unreadable, ports.range()), ports[2]);
}

// The ports the system hands a listener bound to port 0, first and last: under Wine Linux's
// range, on Windows its dynamic range as netsh reports it (the first port, then how many).
std::pair<unsigned, unsigned> dynamicPorts() {
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const std::vector<std::string> arguments{"int", "ipv4", "show", "dynamicport", "tcp"};
  const std::string text =
      wine ? test::readText("Z:\\proc\\sys\\net\\ipv4\\ip_local_port_range")
           : runCaptured(systemDirectory() + "\\netsh.exe", arguments, std::chrono::minutes(1)).value_or(Captured{}).output;
  std::vector<unsigned> numbers;
  for (std::size_t at = text.find_first_of("0123456789"); at != std::string::npos && numbers.size() < 2;
       at = text.find_first_of("0123456789", at)) {
    const std::size_t end = std::min(text.find_first_not_of("0123456789", at), text.size());
    numbers.push_back(static_cast<unsigned>(std::stoul(text.substr(at, std::min<std::size_t>(end - at, 9)))));
    at = end;
  }
  if (numbers.size() < 2) return {0, 0};
  return {numbers[0], wine ? numbers[1] : numbers[0] + numbers[1] - 1};
}

// The port taken when the whole range is held is one the system really handed out, and free:
// one whose bytes were swapped on the way would still be a port, often a free one, but seldom
// inside the system's range every time.
TEST_F(ServerTest, WithEveryPortOfTheRangeTakenThePortIsAFreeOneOfTheSystemsRange) {
  const auto [first, last] = dynamicPorts();
  ASSERT_LT(first, last) << "the system's dynamic port range could not be read";
  test::CrowdedNetwork crowded;
  crowded.rangeTaken = true;
  SystemNetwork system;
  for (int i = 0; i < 12; ++i) {
    const auto port = freePort(crowded, ports.range());
    ASSERT_TRUE(port.has_value()) << port.error().text;
    EXPECT_TRUE(*port >= first && *port <= last) << *port << " is outside " << first << "-" << last;
    EXPECT_TRUE(system.canListenOn(*port, Loopback::v4)) << *port;
    EXPECT_TRUE(!system.hasLoopback(Loopback::v6) || system.canListenOn(*port, Loopback::v6)) << *port;
  }
}

TEST_F(ServerTest, WithEveryPortOfTheRangeTakenTheServerStartsWhereWindowsSays) {
  test::CrowdedNetwork crowded;
  crowded.rangeTaken = true;
  const auto server = startServer(launch(crowded));
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_TRUE(server->port < ports[0] || server->port > ports[2]) << server->port;
  EXPECT_EQ(test::readText(portFile), std::to_string(server->port));
  EXPECT_EQ(readServerRecord(recordFile).value_or(ServerRecord{}).port, server->port);
  const auto runs = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_GE(runs[0].argv.size(), 5u);
  EXPECT_EQ(runs[0].argv[4], format("127.0.0.1:%d", server->port));
}

TEST_F(ServerTest, StartsPhpsServerDetachedWithTheApplicationsLocationsAndANewKey) {
  test::ScopedEnv lowerCase("quilvera_do_data_dir", "C:\\otros\\datos");
  test::ScopedEnv unrelated("QD_TEST_KEEP", "sí");
  const std::uint16_t expected = ports[0];

  const auto server = start();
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
  // Both halves of the pair learn where the twin is: the one on 127.0.0.1 admits the key only
  // while the twin there proves it.
  EXPECT_EQ(run.env("QUILVERA_DO_TWIN_ADDRESS"), "::1");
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
  // Its twin on ::1: the same program, settings and key, recorded with it.
  const auto twins = test::readPhpStandinTwinRuns(runtime);
  ASSERT_EQ(twins.size(), 1u);
  std::vector<std::string> twinArguments = run.argv;
  twinArguments.at(4) = format("[::1]:%d", expected);
  EXPECT_EQ(twins[0].argv, twinArguments);
  EXPECT_EQ(twins[0].environment, run.environment);
  EXPECT_EQ(twins[0].workingDirectory, app);
  EXPECT_EQ(*record, (ServerRecord{static_cast<std::uint32_t>(run.pid), record->started,
                                   runtime + "\\php.exe", expected, key,
                                   static_cast<std::uint32_t>(twins[0].pid), record->twinStarted}));
  EXPECT_NE(record->started, 0u);
  EXPECT_NE(record->twinStarted, 0u);

  // The server's own messages go to the log, which is appended to, never truncated.
  EXPECT_NE(test::readText(serverLog).find(format("Development Server (http://127.0.0.1:%d) started", expected)),
            std::string::npos);
}

TEST_F(ServerTest, ReusesItsOwnServerWithoutStartingAnything) {
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  test::removeTree(app);  // not even looked at

  const auto second = start();
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

TEST_F(ServerTest, AStrangersServerOnTheRememberedPortIsNeverReusedNorTouched) {
  // Another account's server answers the three fragments on the port our port file names.
  const std::uint16_t theirs = ports[0];
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  startStandinServer(strangerDir, theirs);
  test::writeText(portFile, std::to_string(theirs));
  writeServerRecord(recordFile, {4, 5, runtime + "\\php.exe", theirs, std::string(64, 'e')});

  const std::uint16_t ours = ports[1];
  const auto server = start();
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
  const auto failed = start();
  ASSERT_FALSE(failed.has_value());
  const auto runs = test::readPhpStandinRuns(runtime);
  ASSERT_EQ(runs.size(), 1u);
  // A stranger's server, which must survive all of this.
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  const std::uint16_t theirs = ports[1];
  startStandinServer(strangerDir, theirs);

  test::setPhpServerScript(runtime, "");
  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_FALSE(isRunning(runs[0].pid));
  const auto strangers = test::readPhpStandinRuns(strangerDir);
  ASSERT_EQ(strangers.size(), 1u);
  EXPECT_TRUE(isRunning(strangers[0].pid));
  // The ended server's port is free again, so the new one may take it.
  EXPECT_EQ(test::waitForPhpStandinRuns(runtime, 2).size(), 2u);
}

TEST_F(ServerTest, AnInvalidPortFileMeansANewServer) {
  test::writeText(portFile, "80");
  EXPECT_EQ(start().value_or(LocalServer{}).port, ports[0]);
  EXPECT_EQ(test::readText(portFile), std::to_string(ports[0]));
}

TEST_F(ServerTest, StartsOnTheNextPortWhenTheFirstFreeOneIsTaken) {
  HeldPort taken(ports[0]);
  EXPECT_EQ(start().value_or(LocalServer{}).port, ports[1]);
  const auto runs = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_GE(runs[0].argv.size(), 5u);
  EXPECT_EQ(runs[0].argv[4], format("127.0.0.1:%d", ports[1]));
}

TEST_F(ServerTest, NoFreePortStartsNothing) {
  test::CrowdedNetwork crowded;
  crowded.rangeTaken = crowded.nothingFree = true;
  const auto server = startServer(launch(crowded));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().text, "no hay un puerto local disponible");
  // A start is recorded before startServer returns: no record, no log, nothing started.
  EXPECT_FALSE(exists(recordFile));
  EXPECT_FALSE(exists(serverLog));
  EXPECT_TRUE(test::readPhpStandinRuns(runtime).empty());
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

  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, missing(removed));
  EXPECT_FALSE(exists(recordFile));  // written at once after a start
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
  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, missing(root + "\\versions\\app-v1.26.6\\router.php"));
}

TEST_F(ServerTest, AnUnopenableLogIsTheError) {
  test::makeDirectory(serverLog);
  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(serverLog), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(runtime + "\\php-standin-record.txt"));
}

TEST_F(ServerTest, APhpThatCannotStartIsTheError) {
  test::writeText(runtime + "\\php.exe", "no es un programa");
  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().text.find(runtime + "\\php.exe"), std::string::npos) << port.error().text;
  EXPECT_FALSE(exists(portFile));
}

TEST_F(ServerTest, AServerThatEndsAtOnceIsReportedWithItsExitStatusAndTheLog) {
  test::writeText(serverLog, "línea anterior\r\n");
  test::setPhpServerScript(runtime, "stderr Failed to listen on 127.0.0.1:8787\\n\nexit 3\n");
  test::setPhpTwinServerScript(runtime, "await never\n");  // its twin starts and waits

  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text,
            "el servidor local se detuvo al iniciar: terminó con el código 3; revise " + serverLog);
  // The next launch tests the new port first; PHP's reason is in the log, after what was there.
  EXPECT_EQ(test::readText(portFile), std::to_string(ports[0]));
  EXPECT_EQ(test::readText(serverLog), "línea anterior\r\nFailed to listen on 127.0.0.1:8787\n");
}

TEST_F(ServerTest, AServerThatNeverProvesItselfNamesTheLog) {
  // It runs and answers the health report, but not the challenge: after the 35 tests it is
  // left running and the user is sent to the log.
  test::setPhpServerScript(runtime, "proof none\n");
  const auto port = start();
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, "el servidor local no respondió; revise " + serverLog);
  const auto runs = test::readPhpStandinRuns(runtime);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(isRunning(runs[0].pid));
}

// Windows, unlike Wine, takes a second or two to refuse a connection where nobody listens.
// This network does the same, and counts what it cost.
class SlowRefusals final : public test::NetworkOver {
 public:
  bool tableReadable = true;
  int refusals = 0;
  std::chrono::milliseconds longestConnectLimit{0};

  std::optional<std::vector<Listener>> listeners(std::uint16_t port) override {
    if (!tableReadable) return std::nullopt;
    return NetworkOver::listeners(port);
  }
  Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                         std::span<const std::string> headers, const HttpLimits& limits,
                         Loopback at) override {
    longestConnectLimit = std::max(longestConnectLimit, limits.connect);
    if (inner().listening(port, at) == false) {
      ++refusals;
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limits.connect, 2s));
      return fail("no se pudo conectar");
    }
    return NetworkOver::get(port, target, headers, limits, at);
  }
};

TEST_F(ServerTest, TheSystemsListenerTablesAreReadableAndNameTheOwner) {
  // The tests below rely on them, as the launcher does on Windows.
  const std::uint16_t port = ports[0];
  EXPECT_EQ(loopbackListeners(port), std::vector<Listener>{});
  HeldPort held(port);
  // Windows names this process; Wine leaves the owner 0 (the stand-ins say who they are).
  const auto rows = loopbackListeners(port);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).family, Loopback::v4);
  EXPECT_FALSE(rows->at(0).everyAddress);
}

TEST_F(ServerTest, TheUsersBusyServerIsOpenedNeverEndedNorDoubled) {
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  const auto started = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(started.size(), 1u);
  // The user's long request (a stamping, a backup): the server answers nothing else meanwhile.
  std::string held;
  std::thread user([&] {
    held = loopbackGet(first->port, "/standin-hold", {}, {.whole = 60s}).value_or(HttpAnswer{}).body;
  });
  for (int waited = 0; !exists(runtime + "\\standin-holding") && waited < 400; ++waited) Sleep(50);
  ASSERT_TRUE(exists(runtime + "\\standin-holding"));

  const auto second = start();
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(second->key, first->key);
  EXPECT_TRUE(isRunning(started[0].pid));
  test::writeText(runtime + "\\standin-release", "");
  user.join();
  EXPECT_EQ(held, "released");
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  EXPECT_EQ(readServerRecord(recordFile).value_or(ServerRecord{}).pid, started[0].pid);
}

TEST_F(ServerTest, OurProcessBesideAnotherListenerIsReplacedAndLeftToFinish) {
  // Our server hangs before it listens, and another program holds the port it was given (and
  // answers nothing there). Wine's table does not say whose that listener is, so our process
  // may be the one serving a request of the user's: it is replaced at once, and retired (let
  // finish, then ended) only once the application is open.
  test::setPhpServerScript(runtime, "await never\n");
  const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", ports[0])};
  auto stuck = startWatched(runtime + "\\php.exe", arguments, {});
  ASSERT_TRUE(stuck.has_value()) << stuck.error().text;
  test::waitForPhpStandinRuns(runtime, 1);  // up and running, its image known to Windows
  HeldPort other(ports[0]);
  writeServerRecord(recordFile, {stuck->identity().pid, stuck->identity().started,
                                 runtime + "\\php.exe", ports[0], std::string(64, 'e')});
  test::writeText(portFile, std::to_string(ports[0]));
  const ServerRecord record = readServerRecord(recordFile).value_or(ServerRecord{});
  ASSERT_TRUE(recordedServerRuns(root, record));
  ASSERT_EQ(checkServer(network, ports[0], record.key), Health::silent);

  test::setPhpServerScript(runtime, "");
  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_EQ(server->port, ports[1]);
  EXPECT_EQ(server->retired, record);
  EXPECT_FALSE(stuck->waitForExit(0ms).has_value());
}

TEST_F(ServerTest, OurProcessThatServesNothingIsReplaced) {
  // Our server and its twin hang before they listen, and nobody listens on their port: a table
  // that shows no listener there (unlike one that cannot be read) proves that nothing of the
  // user's is in flight, so the browser is not sent to a port that nothing serves.
  test::setPhpServerScript(runtime, "await never\n");
  std::vector<WatchedProcess> stuck;
  for (const char* address : {"127.0.0.1:%d", "[::1]:%d"}) {
    const std::vector<std::string> arguments{"-S", format(address, ports[0])};
    auto started = startWatched(runtime + "\\php.exe", arguments, {});
    ASSERT_TRUE(started.has_value()) << started.error().text;
    stuck.push_back(std::move(*started));
  }
  test::waitForPhpStandinRuns(runtime, 1);
  ServerRecord record{stuck[0].identity().pid, stuck[0].identity().started, runtime + "\\php.exe",
                      ports[0], std::string(64, 'e'), stuck[1].identity().pid, stuck[1].identity().started};
  writeServerRecord(recordFile, record);
  ASSERT_TRUE(recordedServerRuns(root, record));

  test::setPhpServerScript(runtime, "");
  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_NE(server->key, record.key);  // a new server, which may take the port nobody serves
  EXPECT_EQ(server->retired, record);
}

TEST_F(ServerTest, AStaleOrDamagedPortFileCostsTheUsersBusyServerNothing) {
  // The port file names a stranger's server (the user's old port, after a write that failed),
  // while the user's own server, on the port its record names, works on a long request.
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  startStandinServer(strangerDir, ports[2]);
  test::HeldRequest held(runtime, first->port);
  ASSERT_TRUE(held.holding());
  for (const std::string& portFileText : {std::to_string(ports[2]), std::string("80"), std::string("")}) {
    test::writeText(portFile, portFileText);
    const auto again = start();
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ(again->port, first->port) << portFileText;
    EXPECT_EQ(again->key, first->key) << portFileText;
    EXPECT_FALSE(again->retired.has_value()) << portFileText;
    EXPECT_EQ(test::readText(portFile), std::to_string(first->port)) << portFileText;
  }
  held.release();
  EXPECT_EQ(held.answer(), "released");
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  EXPECT_EQ(test::readPhpStandinTwinRuns(runtime).size(), 1u);
  EXPECT_TRUE(isRunning(test::readPhpStandinRuns(strangerDir).at(0).pid));
}

// The network as Windows shows it when another account has also bound a port: another
// owner's listening row there (a bind to 0.0.0.0 or :: beside ours succeeds on Windows; on
// Linux, and so under Wine, it does not). `when` says whether the row is there from the start
// (and whether our own bind there still succeeds, as beside a wildcard it does), or appears
// only once our server listens there.
class AnotherOwnersRow final : public test::NetworkOver {
 public:
  enum class When { portTaken, portBindable, besideOurServer };
  AnotherOwnersRow(Network& real, std::uint16_t port, Listener row, When when = When::portTaken)
      : NetworkOver(real), port_(port), row_(row), when_(when) {}
  bool canListenOn(std::uint16_t port, Loopback at) override {
    return (port != port_ || when_ != When::portTaken) && NetworkOver::canListenOn(port, at);
  }
  std::optional<std::vector<Listener>> listeners(std::uint16_t port) override {
    auto rows = NetworkOver::listeners(port);
    const bool shown = when_ != When::besideOurServer || (rows && !rows->empty());
    if (rows && port == port_ && shown) rows->push_back(row_);
    return rows;
  }

 private:
  std::uint16_t port_;
  Listener row_;
  When when_;
};

TEST_F(ServerTest, AnotherOwnersListenerOnThePortMeansANewServerAndALogLine) {
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  const ServerRecord record = readServerRecord(recordFile).value_or(ServerRecord{});
  const auto started = test::readAllPhpStandinRuns(runtime);
  for (const Listener row : {Listener{Loopback::v4, true, 4242}, Listener{Loopback::v6, true, 4242},
                             Listener{Loopback::v6, false, 4242}}) {
    AnotherOwnersRow shared(network, first->port, row);
    const auto server = startServer(launch(shared));
    ASSERT_TRUE(server.has_value()) << server.error().text;
    EXPECT_NE(server->port, first->port);
    // Our server may be answering a request of the user's: it is let finish, never cut off.
    EXPECT_EQ(server->retired, record);
    for (const auto& run : started) EXPECT_TRUE(isRunning(run.pid));
    EXPECT_NE(test::readText(serverLog).find(format(
                  "Quilvéra Do: otro programa (proceso 4242) escucha también en el puerto %d; "
                  "el servidor local se inicia en otro puerto\r\n",
                  first->port)),
              std::string::npos);
    // The new one is recorded instead; the next launch with the same table goes back to it.
    writeServerRecord(recordFile, record);
  }
  // Meanwhile a record of its own names it; once the application is open: idle, it is ended
  // at once, and that record goes with it.
  EXPECT_EQ(readServerRecord(retiredRecordFile(root, record)), record);
  retireServer(launch(network), record);
  for (const auto& run : started) EXPECT_FALSE(isRunning(run.pid));
  EXPECT_FALSE(exists(retiredRecordFile(root, record)));
}

TEST_F(ServerTest, ARetiredServerStaysKnownToAnUpdateUntilItHasEnded) {
  // The launch let go of the lock once the new server answered, and lets the old one finish
  // afterwards: an update (or a removal) that takes the lock meanwhile must still find the old
  // one, which may be writing the database it is about to back up.
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  const auto started = test::readAllPhpStandinRuns(runtime);
  AnotherOwnersRow shared(network, first->port, Listener{Loopback::v4, true, 4242});
  const auto server = startServer(launch(shared));
  ASSERT_TRUE(server.has_value()) << server.error().text;
  ASSERT_TRUE(server->retired.has_value());

  const auto stopped = stopOwnServer(root, network, {}, 5s);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().text;
  for (const auto& run : started) EXPECT_FALSE(isRunning(run.pid)) << run.pid;
  EXPECT_FALSE(exists(retiredRecordFile(root, *server->retired)));
}

TEST_F(ServerTest, ANewServerWhosePortAnotherOwnerSharesIsNeverOpened) {
  // Another account binds the port of the pair we have just started, beside it (Windows lets
  // a second socket with SO_REUSEADDR do so), before the browser is sent there. The key goes
  // to the browser in the address: it must not go to a port where another owner's listener
  // may accept the connection.
  AnotherOwnersRow shared(network, ports[0], Listener{Loopback::v4, false, 4242},
                          AnotherOwnersRow::When::besideOurServer);
  const auto server = startServer(launch(shared));
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_NE(server->port, ports[0]);
  // The application opens on the next port; the pair started first is ended (nothing of it
  // was in flight), and the log says why.
  EXPECT_EQ(server->port, ports[1]);
  for (const auto& run : test::readAllPhpStandinRuns(runtime)) {
    if (run.argv.at(4).ends_with(format(":%d", ports[0]))) {
      EXPECT_FALSE(isRunning(run.pid)) << run.argv.at(4);
    }
  }
  EXPECT_NE(test::readText(serverLog).find(format(
                "Quilvéra Do: otro programa (proceso 4242) escucha también en el puerto %d; "
                "el servidor local recién iniciado se detiene\r\n",
                ports[0])),
            std::string::npos);
}

// Another account listens on 0.0.0.0 at a port: Windows still lets our bind on 127.0.0.1 (and
// ::1) there succeed; only the table of listeners shows that owner's row.
TEST_F(ServerTest, APortWhereTheTableShowsAnotherOwnersWildcardListenerIsNotFree) {
  AnotherOwnersRow wildcard(network, ports[0], Listener{Loopback::v4, true, 4242},
                            AnotherOwnersRow::When::portBindable);
  EXPECT_EQ(freePort(wildcard, ports.range()), ports[1]);
}

TEST_F(ServerTest, AFailedAnswerOnOneAddressNeverCutsTheTwinsRequest) {
  // Our half on 127.0.0.1 answers, but not as a current server of ours; its twin on ::1, where
  // Chromium and Edge send the user's pages, works on a long request of the user's.
  const std::string key(64, 'a');
  test::setPhpServerScript(runtime, "body nada\n");
  test::setPhpTwinServerScript(runtime, "");
  std::vector<WatchedProcess> pair;
  for (const Loopback at : {Loopback::v4, Loopback::v6}) {
    const std::vector<std::string> arguments{"-S", loopbackHostPort(at, ports[0])};
    auto started = startWatched(runtime + "\\php.exe", arguments, {{}, {{"QUILVERA_DO_ACCESS_KEY", key}}});
    ASSERT_TRUE(started.has_value()) << started.error().text;
    pair.push_back(std::move(*started));
  }
  for (const char* listens : {"\\standin-listens-%d.txt", "\\standin-listens-ipv6-%d.txt"}) {
    for (int waited = 0; !exists(runtime + format(listens, ports[0])) && waited < 400; ++waited) Sleep(50);
  }
  writeServerRecord(recordFile, {pair[0].identity().pid, pair[0].identity().started, runtime + "\\php.exe",
                                 ports[0], key, pair[1].identity().pid, pair[1].identity().started});
  ASSERT_EQ(checkServer(network, ports[0], key, 2s, Loopback::v4), Health::other);
  std::string held;
  std::thread user([&] {
    held = loopbackGet(ports[0], "/standin-hold", {}, {.whole = 60s}, Loopback::v6).value_or(HttpAnswer{}).body;
  });
  for (int waited = 0; !exists(runtime + "\\standin-holding") && waited < 400; ++waited) Sleep(50);
  ASSERT_TRUE(exists(runtime + "\\standin-holding"));

  test::setPhpServerScript(runtime, "");
  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_TRUE(isRunning(pair[1].identity().pid));
  test::writeText(runtime + "\\standin-release", "");
  user.join();
  EXPECT_EQ(held, "released");
}

TEST_F(ServerTest, APortWhereAStrangerHoldsIpv6IsNotFree) {
  HeldPort theirs(ports[0], Loopback::v6);
  UnreadableTable unreadable;
  EXPECT_EQ(freePort(unreadable, ports.range()), ports[1]);
  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_EQ(server->port, ports[1]);
  const auto twins = test::readPhpStandinTwinRuns(runtime);
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_EQ(twins[0].argv.at(4), format("[::1]:%d", ports[1]));
}

TEST_F(ServerTest, OurServerWhoseTwinWasTakenFromItIsReplacedAndLeftToFinish) {
  // The twin on ::1 ended (the user ended it), and a stranger's server answers there now.
  // Whatever answers there is not ours, and its answer says nothing about our server on
  // 127.0.0.1, which may be busy: the pair is replaced, the one left is let finish.
  const auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text;
  const auto twin = test::readPhpStandinTwinRuns(runtime).at(0);
  ASSERT_TRUE(loopbackGet(first->port, "/standin-quit", {}, {}, Loopback::v6).has_value());
  for (int waited = 0; isRunning(twin.pid) && waited < 200; ++waited) Sleep(50);
  const std::string strangerDir = home / "Otra cuenta\\php";
  installPhpStandin(strangerDir);
  startStandinServer(strangerDir, first->port, "", Loopback::v6);
  const ServerRecord record = readServerRecord(recordFile).value_or(ServerRecord{});

  const auto server = start();
  ASSERT_TRUE(server.has_value()) << server.error().text;
  EXPECT_NE(server->port, first->port);
  EXPECT_NE(server->key, first->key);
  EXPECT_EQ(server->retired, record);
  EXPECT_TRUE(isRunning(test::readPhpStandinRuns(runtime).at(0).pid));
}

// A server that accepts and never answers, on a clock that moves on by each probe's limit
// rather than waiting it out: what the readiness wait would cost in real time.
class HungServer final : public test::NetworkOver, public Clock {
 public:
  std::atomic<std::int64_t> probed{0};  // milliseconds of probe limits, in all
  std::atomic<int> probes{0};

  std::optional<std::vector<Listener>> listeners(std::uint16_t) override { return std::nullopt; }
  Result<HttpAnswer> get(std::uint16_t, std::string_view, std::span<const std::string>,
                         const HttpLimits& limits, Loopback) override {
    ++probes;
    probed += limits.whole.count();
    return fail("sin respuesta");
  }
  LocalTime now() const override { return {}; }
  std::uint64_t ticksMs() const override { return real_clock_.ticksMs() + probed; }

 private:
  SystemClock real_clock_;
};

TEST_F(ServerTest, AServerThatNeverAnswersCostsTheReadinessWaitNoMoreAndIsShown) {
  HungServer hung;
  const auto start = std::chrono::steady_clock::now();
  const auto server = startServer({hung, desktop, hung, ports.range()});
  const auto spent = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().text, "el servidor local no respondió; revise " + serverLog);
  // Each probe's limit comes out of the time left: limits and pauses stay within the wait.
  EXPECT_GE(hung.probes, 2);
  EXPECT_LE(std::chrono::milliseconds(hung.probed.load()) + spent, kReadinessWait + 500ms);
  // After a second of it, a small window said what the launch waits for; gone at the end.
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kStartingText));
  EXPECT_FALSE(desktop.progressOpen);
}

TEST_F(ServerTest, APortFileBeyondTheSmallFileLimitIsDamaged) {
  const struct {
    std::size_t size;
    std::uint16_t port;
  } cases[] = {{kSmallFileLimit, 8788}, {kSmallFileLimit + 1, 0}, {5 * 1024 * 1024, 0}};
  for (const auto& c : cases) {
    test::writeText(portFile, "8788" + std::string(c.size - 4, ' '));
    EXPECT_EQ(readPort(), c.port) << c.size;
  }
}

TEST_F(ServerTest, ASlowRefusalIsNeverPaidWhereTheTableShowsNobodyListening) {
  // A stale port file and record, and a php.exe that ends at once.
  const std::uint16_t stale = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  test::writeText(portFile, std::to_string(stale));
  writeServerRecord(recordFile, {4, 5, runtime + "\\php.exe", stale, std::string(64, 'e')});
  test::setPhpServerScript(runtime, "exit 3\n");
  SlowRefusals slow;

  const auto server = startServer(launch(slow));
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

  const auto server = startServer(launch(slow));
  ASSERT_FALSE(server.has_value());
  // The ended server is reported as such, not after 35 slow refusals.
  EXPECT_NE(server.error().text.find("terminó con el código 3"), std::string::npos) << server.error().text;
  EXPECT_GE(slow.refusals, 1);  // the stale port, at least
  EXPECT_LT(slow.refusals, 35);
  EXPECT_LT(slow.longestConnectLimit, 2s);
}

}  // namespace
}  // namespace qd::launcher
