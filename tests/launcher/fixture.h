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

#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"

namespace qd::test {

class ScratchInstallation {
 public:
  ScratchInstallation();
  ~ScratchInstallation();
  ScratchInstallation(const ScratchInstallation&) = delete;
  ScratchInstallation& operator=(const ScratchInstallation&) = delete;

  // Starts the stand-in of `dir` as a server on `port`, as an earlier launch would have,
  // and returns once it listens.
  void startStandinServer(std::string_view dir, std::uint16_t port);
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

class LauncherTest : public testing::Test, public ScratchInstallation {};

// The launcher's ports are the machine's: another program may hold any of them. A test asks
// for the port the launcher must choose instead of naming one: the first port from `from` to
// 8810 on which this test can open a loopback listener now (its own probe, not the
// launcher's), or 0 when there is none.
std::uint16_t firstFreePort(std::uint16_t from = 8787);

// Holds a loopback listener on a port, as another program would, until it goes away.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port);
  // Holds every port of the launcher's range that nobody holds yet.
  static std::vector<std::unique_ptr<HeldPort>> wholeRange();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  std::uintptr_t socket_;
};

}  // namespace qd::test
