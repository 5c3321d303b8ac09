// A link or junction inside a tree that the programs walk, copy, archive or remove must never
// take them out of that tree: removing a runtime directory or "data.new" that holds a link to
// the user's data would otherwise delete the data itself. Wine makes the link (see
// tests/support/linux_link.h); what it names lies beside the tree, in "fuera". Only directory
// links: Wine shows a Linux link to a file as that very file (no reparse-point attribute) and
// deletes the file through it, which Windows never does with a file link; that case is on
// the Windows checklist.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/files/copy.h"
#include "common/files/fs.h"
#include "tests/support/linux_link.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

class LinkInTree : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::string tree = dir / "arbol";
  std::string outside = dir / "fuera";
  std::optional<test::LinuxSymlink> link;  // removed before the scratch directory

  void SetUp() override {
    test::writeText(tree + "\\a.txt", "a");
    test::writeText(tree + "\\z\\b.txt", "b");
    test::writeText(outside + "\\datos.sqlite", "los datos del usuario");
    test::writeText(outside + "\\sub\\factura.xml", "<cfdi/>");
    link.emplace(outside, tree + "\\m-enlace");
  }

  // Everything beside the tree is as it was.
  void expectOutsideIntact() {
    EXPECT_EQ(test::readText(outside + "\\datos.sqlite"), "los datos del usuario");
    EXPECT_EQ(test::readText(outside + "\\sub\\factura.xml"), "<cfdi/>");
  }
};

TEST_F(LinkInTree, TheWalkReportsTheLinkAndNeverEntersIt) {
  std::vector<std::string> visited;
  std::vector<std::string> directories;
  ASSERT_TRUE(walkTree(tree, [&](const WalkEntry& e) -> Status {
                visited.push_back(e.relative);
                if (e.info.kind == EntryKind::directory) directories.push_back(e.relative);
                return {};
              }).has_value());
  EXPECT_EQ(visited, (std::vector<std::string>{".", "a.txt", "m-enlace", "z", "z\\b.txt"}));
  EXPECT_EQ(directories, (std::vector<std::string>{".", "z"}));
}

// Windows removes a link or junction itself with RemoveDirectoryW; Wine cannot remove a Linux
// link that way ("directory not empty"), so here the removal may stop at the link, naming it.
// Either way nothing that the link names is touched.
void expectRemovedOrStoppedAtTheLink(const Status& removed, const std::string& link) {
  if (!removed) {
    EXPECT_EQ(removed.error().text.rfind("borrar " + link + ": ", 0), 0u) << removed.error().text;
  } else {
    EXPECT_FALSE(exists(link));
  }
}

TEST_F(LinkInTree, RemovingTheTreeNeverDeletesWhatTheLinkNames) {
  const Status removed = removeTree(tree);
  expectRemovedOrStoppedAtTheLink(removed, tree + "\\m-enlace");
  if (removed) {
    EXPECT_FALSE(exists(tree));
  }
  EXPECT_FALSE(exists(tree + "\\a.txt"));  // walked before the link
  expectOutsideIntact();
}

TEST_F(LinkInTree, RemovingTheLinkItselfNeverDeletesWhatItNames) {
  expectRemovedOrStoppedAtTheLink(removeTree(tree + "\\m-enlace"), tree + "\\m-enlace");
  expectOutsideIntact();
}

// A directory link is no directory to a copy: it is not entered, so nothing below what it
// names reaches the copy; copying it as a file fails, with the files walked before it copied.
TEST_F(LinkInTree, ACopyNeverCopiesWhatTheLinkNames) {
  const std::string copy = dir / "copia";
  const Status copied = copyTree(tree, copy, true);
  EXPECT_FALSE(copied.has_value());
  EXPECT_EQ(test::readText(copy + "\\a.txt"), "a");
  EXPECT_FALSE(exists(copy + "\\m-enlace\\datos.sqlite"));
  EXPECT_FALSE(exists(copy + "\\m-enlace\\sub"));
  expectOutsideIntact();
}

}  // namespace
}  // namespace qd
