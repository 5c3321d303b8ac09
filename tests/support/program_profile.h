// A scratch user profile in which the built programs run for real: a valid runtime (the php.exe
// stand-in, so nothing is downloaded), Edge (the stand-in again, as msedge.exe), and the shell
// folders and script host that the shortcuts need. Servers that a launcher leaves running end
// with the test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"
#include "tests/support/script_host.h"
#include "tests/support/shell_folders.h"

namespace qd::test {

class ProgramProfileTest : public testing::Test {
 protected:
  LegacyRootGuard legacy;
  ScratchDir home;
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string runtime = root + "\\runtime\\php";
  std::string edge = home / "x86\\Microsoft\\Edge\\Application";
  // The shortcuts go to the profile's own folders, made by the script host's stand-in.
  std::string desktop = home / "Desktop";
  std::string programs = home / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  ShellFolders folders{desktop, programs};
  ScriptHost scriptHost;

  void SetUp() override {
    installPhpStandin(runtime);
    installPhpStandin(edge);
    ASSERT_TRUE(moveReplace(edge + "\\php.exe", edge + "\\msedge.exe"));
  }
  void TearDown() override { endPhpStandins(runtime); }
};

}  // namespace qd::test
