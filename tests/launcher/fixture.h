// A scratch user profile with a complete installation for the launcher: a runtime whose
// php.exe is the stand-in, an application directory, the pointer files, and Program Files
// folders of its own, all in this process's environment. Every stand-in started meanwhile is
// ended with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/clock.h"
#include "common/net/net.h"
#include "launcher/server.h"
#include "tests/support/php_standin.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::test {

class ScratchInstallation {
 public:
  ScratchInstallation();
  ~ScratchInstallation();
  ScratchInstallation(const ScratchInstallation&) = delete;
  ScratchInstallation& operator=(const ScratchInstallation&) = delete;

  // Starts the stand-in of `dir` as a server on `port` and returns once it listens. With a
  // key it holds that access key, as a server the launcher started; without one it is a
  // stranger's server, which can answer the health report but not prove the key.
  void startStandinServer(std::string_view dir, std::uint16_t port, std::string_view key = "",
                          Loopback at = Loopback::v4);
  // Places the recording stand-in as msedge.exe below `programFiles`; returns its folder.
  std::string installEdge(std::string_view programFiles);
  // Ends every stand-in started so far: servers never end by themselves.
  void endStandins();

  ScratchDir home;
  ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  ScopedEnv userProfile{"USERPROFILE", home.path()};
  ScopedEnv programFilesX86{"ProgramFiles(x86)", home / "Program Files (x86)"};
  ScopedEnv programFiles{"ProgramFiles", home / "Program Files"};
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string runtime = root + "\\runtime\\php-v1.26.6";
  std::string app = root + "\\versions\\app-v1.26.6-20260214-093005";
  std::string serverLog = root + "\\logs\\servidor-1.26.6.log";
  std::string portFile = root + "\\runtime\\port-1.26.6.txt";

 private:
  std::vector<std::string> standinDirs_;
};

// Loopback ports of a test's own, outside the product's range (which other tests, another
// checkout or a real launcher may use): `count` consecutive ports that Windows had free, held
// by listeners of the test until it hands them over to the launch under test, so that
// nothing else can take them between finding and using.
class TestPorts {
 public:
  explicit TestPorts(int count);
  ~TestPorts();
  TestPorts(const TestPorts&) = delete;
  TestPorts& operator=(const TestPorts&) = delete;

  launcher::PortRange range() const { return {first_, static_cast<std::uint16_t>(first_ + held_.size() - 1)}; }
  std::uint16_t operator[](std::size_t i) const { return static_cast<std::uint16_t>(first_ + i); }
  // Closes the test's listener on the i-th port (on every port), just before the launch.
  void handOver(std::size_t i);
  void handOverAll();

 private:
  std::uint16_t first_ = 0;
  std::vector<std::uintptr_t> held_;
};

// The real network, but with the ports of the range taken (by another account) or no port
// to be had from Windows either, as a test asks.
class CrowdedNetwork final : public NetworkOver {
 public:
  bool rangeTaken = false;
  bool nothingFree = false;

  bool canListenOn(std::uint16_t port, Loopback at) override {
    return !rangeTaken && NetworkOver::canListenOn(port, at);
  }
  std::optional<std::uint16_t> anyFreePort() override {
    if (nothingFree) return std::nullopt;
    return NetworkOver::anyFreePort();
  }
};

// A launch's surroundings in a test: the real loopback network (with the owners of the
// runtime's stand-in servers) and clock, a recording desktop and three ports of the test's
// own, all handed over (a test that wants one taken holds it again with HeldPort).
class LauncherTest : public testing::Test, public ScratchInstallation {
 protected:
  LauncherTest() { ports.handOverAll(); }
  launcher::Launch launch(Network& through) { return {through, desktop, clock, ports.range()}; }

  TestPorts ports{3};
  StandinNetwork network{{runtime}};
  RecordingDesktop desktop;
  SystemClock clock;
};

// Holds a loopback listener on a port, as another program would, until it goes away.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port, Loopback at = Loopback::v4);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  std::uintptr_t socket_;
};

}  // namespace qd::test
