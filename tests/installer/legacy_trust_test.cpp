#include "installer/legacy_trust.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
// Owned by the user; the user, Administrators and SYSTEM may change it, Users only read.
const std::string kClosed = std::string("O:") + kUser + "D:(A;OICI;FA;;;" + kUser +
                            ")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
// What a folder made under C:\ hands down: Authenticated Users may modify.
const std::string kInheritedModify =
    "O:BAD:(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)";

// A legacy layout on disk (its descriptors are the test's): php.exe, two DLLs beside it, one
// in ext, and a file that does not run.
class LegacyTrustTest : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::string legacyRoot = dir / "Quilvera Do";
  std::string runtime = legacyRoot + "\\runtime\\php";
  std::map<std::string, std::string> open;  // path -> descriptor other than kClosed
  std::vector<std::string> read;

  void SetUp() override {
    for (const char* file : {"php.exe", "php8.dll", "libcrypto-3-x64.dll", "ext\\php_curl.dll",
                             "php.ini-development"}) {
      test::writeText(runtime + "\\" + file, "x");
    }
  }
  std::optional<std::string> judge() {
    return legacyRuntimeDistrust(legacyRoot, runtime, kUser,
                                 [&](std::string_view path) -> Result<std::string> {
                                   read.emplace_back(path);
                                   const auto found = open.find(std::string(path));
                                   return found == open.end() ? kClosed : found->second;
                                 });
  }
};

TEST_F(LegacyTrustTest, LooksAtEveryFolderFromTheRootDownAndEveryFileThatRuns) {
  EXPECT_EQ(judge(), std::nullopt);
  EXPECT_EQ(read, (std::vector<std::string>{
                      legacyRoot, legacyRoot + "\\runtime", runtime, runtime + "\\ext",
                      runtime + "\\php.exe", runtime + "\\libcrypto-3-x64.dll",
                      runtime + "\\php8.dll", runtime + "\\ext\\php_curl.dll"}));
}

// Whichever of them another account may change, the runtime is not to be run, and the
// reason names it and the account.
TEST_F(LegacyTrustTest, OneOpenPlaceIsEnough) {
  for (const std::string& path :
       {legacyRoot, legacyRoot + "\\runtime", runtime, runtime + "\\ext", runtime + "\\php.exe",
        runtime + "\\php8.dll", runtime + "\\ext\\php_curl.dll"}) {
    open = {{path, kInheritedModify}};
    EXPECT_EQ(judge(), "otras cuentas pueden modificar " + path + " (S-1-5-11)") << path;
  }
  open = {{runtime + "\\php.exe", "O:S-1-5-21-9-9-9-2000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-11)"}};
  EXPECT_EQ(judge(), "otras cuentas pueden modificar " + runtime +
                         "\\php.exe (S-1-5-21-9-9-9-2000, S-1-5-11)");
}

TEST_F(LegacyTrustTest, AFileThatDoesNotRunIsNotLookedAt) {
  open = {{runtime + "\\php.ini-development", kInheritedModify}};
  EXPECT_EQ(judge(), std::nullopt);
}

TEST_F(LegacyTrustTest, ADescriptorThatCannotBeReadIsAReason) {
  const std::string phpExe = runtime + "\\php.exe";
  auto reason = legacyRuntimeDistrust(legacyRoot, runtime, kUser,
                                      [&](std::string_view path) -> Result<std::string> {
                                        if (path == phpExe) return fail("leer los permisos: no");
                                        return kClosed;
                                      });
  EXPECT_EQ(reason, "leer los permisos: no");
}

}  // namespace
}  // namespace qd::installer
