/*
 * Checks who, besides a list of trusted accounts, may change a Windows object. A table feeds
 * security descriptors in SDDL text through untrustedWriters and compares the SIDs it returns,
 * order included. The later tests work on the running system: they read the process's own SID and
 * the descriptor of a real file, then make a private file in a scratch folder and take its access
 * list apart. Results hold a value or an error with text, so a test asserts the value before using
 * it.
 */
#include "common/files/security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

#include "common/files/file.h"
#include "common/files/fs.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

// An account SID the table test trusts, so a descriptor that gives full access to this SID alone
// yields no writers.
constexpr const char* kUser = "S-1-5-21-1-2-3-1001";

// The text in what also becomes the test's name, so two cases may not differ in punctuation alone:
// googletest refuses duplicate names.
struct DescriptorCase {
  const char* what;
  std::string sddl;
  std::vector<std::string> writers;  // expected, in order
};

class UntrustedWritersTest : public testing::TestWithParam<DescriptorCase> {};

// The owner counts as a writer and comes before the entries of the access list.
// "O:BAD:(A;;0x2;;;BU)" is owned by Administrators, which is trusted, and lets Users add files, so
// the answer is S-1-5-32-545. With no "D:" part Windows lets everyone in, hence S-1-1-0, while an
// empty "D:" grants nothing and gives an empty list.
TEST_P(UntrustedWritersTest, NamesWhoElseMayChangeTheObject) {
  // Administrators, SYSTEM and TrustedInstaller are trusted beside the user. They are given as
  // full SIDs though the descriptors write BA and SY, so the aliases have to be resolved before
  // the comparison.
  const std::vector<std::string> trusted{kUser, "S-1-5-32-544", "S-1-5-18",
                                         std::string(kTrustedInstallerSid)};
  auto writers = untrustedWriters(GetParam().sddl, trusted);
  ASSERT_TRUE(writers.has_value()) << writers.error().text;
  EXPECT_EQ(*writers, GetParam().writers);
}

// A std::string, because "O:" + kUser would add two pointers, which does not compile.
const std::string user = kUser;
// Modify: read, write, execute and delete (0x1301bf), as Windows grants Authenticated Users
// on whatever is made under C:\.
INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedWritersTest,
    testing::Values(
        DescriptorCase{"owner only, no access list", "O:" + user, {"S-1-1-0"}},
        DescriptorCase{"owner only, empty access list", "O:" + user + "D:", {}},
        DescriptorCase{"another owner", "O:S-1-5-21-9-9-9-2000D:(A;;FA;;;SY)",
                       {"S-1-5-21-9-9-9-2000"}},
        DescriptorCase{"Authenticated Users with modify",
                       "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)",
                       {"S-1-5-11"}},
        DescriptorCase{"inherited write on the folder",
                       "O:BAD:(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
                       "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
                       {"S-1-5-11"}},
        DescriptorCase{"the user, Administrators and SYSTEM only",
                       "O:" + user + "D:(A;OICI;FA;;;" + user +
                           ")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
                       {}},
        DescriptorCase{"TrustedInstaller owns it, everyone reads",
                       "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
                       "D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                       "(A;;0x1200a9;;;WD)",
                       {}},
        DescriptorCase{"what Wine reports for every file",
                       "O:" + user + "D:(A;;FA;;;SY)(A;;FA;;;" + user + ")(A;;0x1200a9;;;WD)", {}},
        DescriptorCase{"Users may add files to the folder", "O:BAD:(A;;0x2;;;BU)",
                       {"S-1-5-32-545"}},
        DescriptorCase{"Users may add subfolders (append)", "O:BAD:(A;;0x4;;;BU)",
                       {"S-1-5-32-545"}},
        DescriptorCase{"everyone may delete what the folder holds", "O:BAD:(A;;0x40;;;WD)",
                       {"S-1-1-0"}},
        DescriptorCase{"everyone may delete it", "O:BAD:(A;;SD;;;WD)", {"S-1-1-0"}},
        DescriptorCase{"everyone may change its permissions", "O:BAD:(A;;WD;;;WD)", {"S-1-1-0"}},
        DescriptorCase{"everyone may take it over", "O:BAD:(A;;WO;;;WD)", {"S-1-1-0"}},
        DescriptorCase{"generic write", "O:BAD:(A;;GW;;;IU)", {"S-1-5-4"}},
        DescriptorCase{"generic all", "O:BAD:(A;;GA;;;IU)", {"S-1-5-4"}},
        DescriptorCase{"attributes only are no change of content", "O:BAD:(A;;0x1201a9;;;BU)",
                       {}},
        DescriptorCase{"creator owner entry handed down only", "O:BAD:(A;OICIIO;GA;;;CO)", {}},
        DescriptorCase{"a deny entry is not weighed", "O:BAD:(D;;FA;;;AU)(A;;FA;;;AU)",
                       {"S-1-5-11"}},
        DescriptorCase{"two accounts, each named once",
                       "O:S-1-5-21-9-9-9-2000D:(A;;FA;;;AU)(A;;FA;;;S-1-5-21-9-9-9-2000)(A;;FW;;;AU)",
                       {"S-1-5-21-9-9-9-2000", "S-1-5-11"}}),
    [](const testing::TestParamInfo<DescriptorCase>& info) {
      // googletest takes only letters, digits and underscores in a parameter name: "owner only, no
      // access list" becomes "owner_only__no_access_list".
      std::string name;
      for (const char c : std::string(info.param.what)) {
        // isalnum is undefined for a negative char, so the byte is made unsigned first.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST(UntrustedWriters, TextThatIsNotADescriptorIsAnError) {
  auto writers = untrustedWriters("esto no es SDDL", {});
  ASSERT_FALSE(writers.has_value());
  EXPECT_EQ(writers.error().text, "descriptor de seguridad ilegible: esto no es SDDL");
}

// The process's own account, and a descriptor read from a real file, in the form the check
// takes.
TEST(SecurityDescriptor, ReadsARealFileAsSddlWithItsOwner) {
  auto user = currentUserSid();
  ASSERT_TRUE(user.has_value()) << user.error().text;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(user->rfind("S-1-5-", 0), 0u) << *user;
  auto sddl = securityDescriptor("C:\\windows\\system32\\kernel32.dll");
  ASSERT_TRUE(sddl.has_value()) << sddl.error().text;
  EXPECT_EQ(sddl->rfind("O:", 0), 0u) << *sddl;
  EXPECT_NE(sddl->find("D:"), std::string::npos) << *sddl;
  // With nobody trusted the list depends on the machine; only that the real text parses is
  // checked.
  EXPECT_TRUE(untrustedWriters(*sddl, {}).has_value());

  auto missing = securityDescriptor("C:\\no-existe-qd\\php.exe");
  EXPECT_FALSE(missing.has_value());
}

// A file for a folder that other accounts may share: its access list is the user's alone,
// none of the folder's entries inherited, and a name someone else took first is never opened.
TEST(CreatePrivate, MakesANewFileThatOnlyTheUserMayOpenAndNeverOneThatIsThere) {
  test::ScratchDir dir;
  auto user = currentUserSid();
  ASSERT_TRUE(user.has_value()) << user.error().text;
  auto created = File::createPrivate(dir / "guion.vbs");
  ASSERT_TRUE(created.has_value()) << created.error().text;
  ASSERT_TRUE(created->writeAt(0, "WScript.Echo 1"));
  ASSERT_TRUE(created->close());
  auto sddl = securityDescriptor(dir / "guion.vbs");
  ASSERT_TRUE(sddl.has_value()) << sddl.error().text;
  // Windows keeps the list as given, "D:P(A;;FA;;;<user>)"; Wine shows what its file modes
  // keep of it, the owner and SYSTEM, where a file made otherwise also lets everyone ("WD")
  // read it. Neither shows an entry inherited from the folder ("ID") or another account's.
  const size_t list = sddl->find("D:");
  ASSERT_NE(list, std::string::npos) << *sddl;
  std::vector<std::string> accounts;
  // The search begins at "D:", so the owner is skipped. Each entry runs from "(" to ")", and
  // "A;;FA;;;SY" gives the account "SY" after its last semicolon.
  for (size_t open = sddl->find('(', list); open != std::string::npos; open = sddl->find('(', open + 1)) {
    const std::string entry = sddl->substr(open + 1, sddl->find(')', open) - open - 1);
    EXPECT_EQ(entry.find(";ID;"), std::string::npos) << *sddl;
    accounts.push_back(entry.substr(entry.rfind(';') + 1));
  }
  // Without this an empty access list would pass the loop below.
  EXPECT_NE(std::ranges::find(accounts, *user), accounts.end()) << *sddl;
  for (const std::string& account : accounts) EXPECT_TRUE(account == *user || account == "SY") << *sddl;
  EXPECT_EQ(test::readText(dir / "guion.vbs"), "WScript.Echo 1");

  // The unchanged text at the end shows that the existing file was neither emptied nor written to.
  test::writeText(dir / "ajeno.vbs", "plantado");
  auto taken = File::createPrivate(dir / "ajeno.vbs");
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(isAlreadyThere(taken.error())) << taken.error().text;
  EXPECT_EQ(test::readText(dir / "ajeno.vbs"), "plantado");
}

}  // namespace
}  // namespace qd
