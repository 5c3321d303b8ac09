/*
 * Runs the path functions over tables of literal paths, so no file needs to exist and the current
 * directory does not matter: where one counts, the row passes it in. Cleaning is tested first,
 * because joining, relative and extended-length results are expected in that cleaned form. The
 * error check for relative paths even calls the cleaning function to build the text it looks for.
 * The tests share no state and can run in any order.
 */
#include "common/base/path.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct CleanCase {
  const char* input;
  const char* expected;
};

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, Cleans) { EXPECT_EQ(cleanPath(GetParam().input), GetParam().expected); }

// Surplus ".." is dropped at a root but kept in a relative path. In "C:\\a\\b\\..\\..\\..\\c" the
// first two remove b and a and the third has nothing left to remove, giving "C:\\c";
// "a\\..\\..\\b" keeps one and gives "..\\b". Server and share together count as a root, so ".."
// cannot remove the share. An empty path stays empty, while one that cancels itself out becomes
// ".".
INSTANTIATE_TEST_SUITE_P(Table, CleanPathTest, testing::Values(
    CleanCase{"", ""},
    CleanCase{".", "."},
    CleanCase{"C:\\", "C:\\"},
    CleanCase{"C:\\Users\\ana\\", "C:\\Users\\ana"},
    CleanCase{"C:/Users//ana/./AppData", "C:\\Users\\ana\\AppData"},
    CleanCase{"C:\\a\\b\\..\\..\\..\\c", "C:\\c"},
    CleanCase{"C:\\a\\.\\b\\..", "C:\\a"},
    CleanCase{"a\\..\\..\\b", "..\\b"},
    CleanCase{"a\\..", "."},
    CleanCase{"\\\\servidor\\datos\\x\\..\\y", "\\\\servidor\\datos\\y"},
    CleanCase{"\\\\servidor\\datos\\..\\..", "\\\\servidor\\datos"},
    CleanCase{"//servidor/datos/", "\\\\servidor\\datos"},
    CleanCase{"//servidor//datos/x", "\\\\servidor\\datos\\x"},   // doubled after the server
    CleanCase{"\\\\servidor\\", "\\\\servidor"},
    CleanCase{"\\\\?\\UNC\\srv\\\\sh\\x", "\\\\?\\UNC\\srv\\sh\\x"},
    CleanCase{"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\y"},
    CleanCase{"\\Windows\\..\\Temp", "\\Temp"},
    CleanCase{"Documents\\Quilvéra Do\\", "Documents\\Quilvéra Do"}));

struct JoinCase {
  // The views point into string literals, which outlive the test parameters. A row built from a
  // temporary std::string would leave them dangling.
  std::vector<std::string_view> elements;
  const char* expected;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, JoinsAndCleans) {
  const auto& elements = GetParam().elements;
  std::string joined;
  // The element count is known only at run time, but the call takes separate arguments, so a row
  // of another length needs its own case here. FAIL() returns from the test, so an unsupported row
  // does not reach the comparison below.
  switch (elements.size()) {
    case 2: joined = joinPath(elements[0], elements[1]); break;
    case 3: joined = joinPath(elements[0], elements[1], elements[2]); break;
    default: FAIL() << "table rows have two or three elements";
  }
  EXPECT_EQ(joined, GetParam().expected);
}

// Empty elements add no separator: "" before "AppData" must not turn the result into a rooted
// "\\AppData". Cleaning comes after joining, so ".." in a later element can remove part of an
// earlier one: "C:\\raiz" with "../otra/./x" gives "C:\\otra\\x".
INSTANTIATE_TEST_SUITE_P(Table, JoinPathTest, testing::Values(
    JoinCase{{"C:\\Users\\ana\\AppData\\Local", "Norvaly", "QuilveraDo"},
             "C:\\Users\\ana\\AppData\\Local\\Norvaly\\QuilveraDo"},
    JoinCase{{"C:\\raiz\\", "versions\\app-v1.26.6"}, "C:\\raiz\\versions\\app-v1.26.6"},
    JoinCase{{"", "AppData", "Local"}, "AppData\\Local"},
    JoinCase{{"", ""}, ""},
    JoinCase{{"C:\\raiz", ""}, "C:\\raiz"},
    JoinCase{{"C:\\raiz", "../otra/./x"}, "C:\\otra\\x"},
    JoinCase{{"\\\\srv\\", "sh", "x"}, "\\\\srv\\sh\\x"}));

struct AbsoluteCase {
  const char* path;
  bool absolute;
};

class IsAbsoluteTest : public testing::TestWithParam<AbsoluteCase> {};

TEST_P(IsAbsoluteTest, Decides) { EXPECT_EQ(isAbsolute(GetParam().path), GetParam().absolute); }

// A drive counts only as a letter, a colon and a separator. "C:x" still depends on the current
// directory of that drive and "\\x" on the current drive, so neither is absolute.
INSTANTIATE_TEST_SUITE_P(Table, IsAbsoluteTest, testing::Values(
    AbsoluteCase{"C:\\x", true}, AbsoluteCase{"d:/x", true}, AbsoluteCase{"\\\\srv\\share", true},
    AbsoluteCase{"//srv/share", true}, AbsoluteCase{"\\\\?\\C:\\x", true},
    AbsoluteCase{"C:x", false}, AbsoluteCase{"C:", false}, AbsoluteCase{"\\x", false},
    AbsoluteCase{"versions\\app", false}, AbsoluteCase{"1:\\x", false}, AbsoluteCase{"", false}));

// A drive root is its own parent, so a loop that climbs has to stop when the result equals its
// input, not when it is empty.
TEST(ParentDir, StopsAtRootsAndBareNames) {
  EXPECT_EQ(parentDir("C:\\raiz\\version.txt"), "C:\\raiz");
  EXPECT_EQ(parentDir("C:\\raiz"), "C:\\");
  EXPECT_EQ(parentDir("C:\\"), "C:\\");
  EXPECT_EQ(parentDir("version.txt"), ".");
  EXPECT_EQ(parentDir("\\\\srv\\share\\x"), "\\\\srv\\share");
}

struct RelativeCase {
  const char* base;
  const char* target;
  const char* expected;  // nullptr: no relative path exists
};

class RelativePathTest : public testing::TestWithParam<RelativeCase> {};

TEST_P(RelativePathTest, Computes) {
  const auto& c = GetParam();
  auto relative = relativePath(c.base, c.target);
  // The null check must come first, since comparing a string with a null pointer is undefined.
  if (c.expected == nullptr) {
    // The streamed value is evaluated only if the assertion fails, which is when a value exists to
    // dereference.
    ASSERT_FALSE(relative.has_value()) << *relative;
    EXPECT_NE(relative.error().text.find(cleanPath(c.target)), std::string::npos);
  } else {
    ASSERT_TRUE(relative.has_value()) << relative.error().text;
    EXPECT_EQ(*relative, c.expected);
  }
}

// Names match without regard to case, accented letters included. From "C:\\raiz\\a" to "C:\\otra"
// only the drive root is shared, so two ".." climb out before "otra" is added. From "..\\a" to "b"
// there is no answer: the way back down would need the name of the current directory.
INSTANTIATE_TEST_SUITE_P(Table, RelativePathTest, testing::Values(
    RelativeCase{"C:\\raiz", "C:\\raiz\\runtime\\php-v1.26.6", "runtime\\php-v1.26.6"},
    RelativeCase{"C:\\Raiz\\", "c:/raiz/versions/./app", "versions\\app"},
    RelativeCase{"C:\\USUARIOS\\José", "C:\\usuarios\\JOSÉ\\x", "x"},
    RelativeCase{"C:\\raiz", "C:\\raiz", "."},
    RelativeCase{"C:\\raiz\\a", "C:\\otra", "..\\..\\otra"},
    RelativeCase{"C:\\raiz", "D:\\raiz\\x", nullptr},
    RelativeCase{"C:\\raiz", "\\\\srv\\share\\x", nullptr},
    RelativeCase{"\\\\srv\\\\sh\\root", "\\\\srv\\sh\\root\\x", "x"},  // same share, spelled twice
    RelativeCase{"C:\\raiz", "versions\\x", nullptr},
    RelativeCase{"..\\a", "b", nullptr}));

struct ExtendedCase {
  const char* path;
  const char* base;  // the current directory, for relative paths
  const char* expected;
};

class ExtendedLengthPathTest : public testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedLengthPathTest, Converts) {
  EXPECT_EQ(extendedLengthPath(GetParam().path, GetParam().base), GetParam().expected);
}

// The last rows show which part of the base is used. "\\x" takes just its drive or share;
// "d:datos" matches the base's drive despite the case and continues from "D:\\trabajo"; "E:datos"
// names another drive, so it starts at that drive's root.
INSTANTIATE_TEST_SUITE_P(Table, ExtendedLengthPathTest, testing::Values(
    // Drives, their roots, forward slashes, "." and "..": Windows resolves none of them behind
    // the prefix.
    ExtendedCase{"C:\\Users\\ana\\AppData", "D:\\x", "\\\\?\\C:\\Users\\ana\\AppData"},
    ExtendedCase{"c:\\", "D:\\x", "\\\\?\\c:\\"},
    ExtendedCase{"C:/Users//ana/./Documents/", "D:\\x", "\\\\?\\C:\\Users\\ana\\Documents"},
    ExtendedCase{"C:\\raiz\\versions\\..\\..\\data\\.\\x.db", "D:\\x", "\\\\?\\C:\\data\\x.db"},
    ExtendedCase{"C:\\..\\..\\x", "D:\\x", "\\\\?\\C:\\x"},
    // UNC shares, with either separator.
    ExtendedCase{"\\\\servidor\\datos\\Quilvera Do\\x", "D:\\x", "\\\\?\\UNC\\servidor\\datos\\Quilvera Do\\x"},
    ExtendedCase{"//servidor/datos/a/../b", "D:\\x", "\\\\?\\UNC\\servidor\\datos\\b"},
    // Already extended, or a device: as they are, even where they would not clean.
    ExtendedCase{"\\\\?\\C:\\a\\..\\b", "D:\\x", "\\\\?\\C:\\a\\..\\b"},
    ExtendedCase{"\\\\?\\UNC\\srv\\sh\\x", "D:\\x", "\\\\?\\UNC\\srv\\sh\\x"},
    ExtendedCase{"\\\\.\\pipe\\qd", "D:\\x", "\\\\.\\pipe\\qd"},
    ExtendedCase{"//?/C:/a/b", "D:\\x", "\\\\?\\C:\\a\\b"},
    // Relative paths are made absolute against the current directory first.
    ExtendedCase{"versions\\app", "C:\\Users\\José\\raiz", "\\\\?\\C:\\Users\\José\\raiz\\versions\\app"},
    ExtendedCase{"..\\otra/./x", "C:\\Users\\ana\\raiz", "\\\\?\\C:\\Users\\ana\\otra\\x"},
    ExtendedCase{".", "C:\\Users\\ana", "\\\\?\\C:\\Users\\ana"},
    ExtendedCase{"x", "\\\\srv\\sh\\dir", "\\\\?\\UNC\\srv\\sh\\dir\\x"},
    ExtendedCase{"\\Windows\\Temp", "D:\\trabajo\\x", "\\\\?\\D:\\Windows\\Temp"},
    ExtendedCase{"\\x", "\\\\srv\\sh\\dir", "\\\\?\\UNC\\srv\\sh\\x"},
    ExtendedCase{"d:datos", "D:\\trabajo", "\\\\?\\D:\\trabajo\\datos"},
    ExtendedCase{"E:datos", "D:\\trabajo", "\\\\?\\E:\\datos"},
    ExtendedCase{"", "C:\\x", ""}));

TEST(TemporarySibling, AppendsTheSuffixWhileTheNameStaysWithinItsLimit) {
  // With ".new" this name takes exactly 255 characters, the longest that is still left readable.
  // The folder before it does not count.
  const std::string name251(251, 'n');
  EXPECT_EQ(temporarySibling("C:\\raiz\\active-app.txt", ".new"), "C:\\raiz\\active-app.txt.new");
  EXPECT_EQ(temporarySibling("C:\\r\\" + name251, ".new"), "C:\\r\\" + name251 + ".new");
  EXPECT_EQ(temporarySibling("a.zip", ".part"), "a.zip.part");
}

TEST(TemporarySibling, GivesALongNameAShortStableOneInTheSameFolder) {
  // 252 letters take 256 with ".new": one more than a name may hold. 126 "é" are 126
  // characters (252 bytes), so they still fit.
  const std::string folder = "C:\\raiz\\versions\\app\\storage\\";
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 126; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(temporarySibling(folder + accents, ".new"), folder + accents + ".new");
  // These are the first length that overflows with the suffix, the longest name that is valid by
  // itself, and 252 accented characters, which overflow by characters as well as by bytes.
  for (const std::string& name : {std::string(252, 'n'), std::string(255, 'x'), accents + accents}) {
    const std::string temporary = temporarySibling(folder + name, ".new");
    // This must stop the test on failure: substr below throws if the result is shorter than the
    // folder.
    ASSERT_TRUE(temporary.starts_with(folder)) << temporary;
    const std::string shortName = temporary.substr(folder.size());
    // The tilde, sixteen characters that stand for the name, and the suffix: 21 in all, however
    // long the original was.
    EXPECT_EQ(shortName.size(), 1 + 16 + 4u) << shortName;
    EXPECT_TRUE(shortName.starts_with("~") && shortName.ends_with(".new")) << shortName;
    EXPECT_EQ(temporarySibling(folder + name, ".new"), temporary);  // the same every run
  }
  // Both names have the same length, folder and suffix, so only the sixteen characters can tell
  // them apart. If they did not, two long names in one folder would share a temporary file.
  EXPECT_NE(temporarySibling(folder + std::string(252, 'n'), ".new"),
            temporarySibling(folder + std::string(252, 'm'), ".new"));
}

}  // namespace
}  // namespace qd
