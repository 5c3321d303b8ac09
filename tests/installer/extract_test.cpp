#include "installer/runtime/extract.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "common/zip/zip_reader.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_craft.h"
#include "tests/support/zip_samples.h"

namespace qd {
namespace {

using test::ScratchDir;
using test::ZipContent;

constexpr const char* kUnsafe = "ruta insegura en ZIP";

// What a path below the scratch directory holds after the run: a file's content, a
// directory, or nothing.
struct Expect {
  const char* path;
  std::optional<const char*> content;  // nullopt: must not exist; "/" marks a directory
};

struct ExtractCase {
  const char* what;
  std::vector<ZipContent> entries;
  const char* error;  // nullptr: success
  std::vector<Expect> expected;
};

class ExtractZipTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractZipTest, WritesOnlyInsideTheDestination) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip", GetParam().entries).has_value());
  const Status result = extractZip(dir / "php.zip", dir / "php-v1.26.6");
  if (GetParam().error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, GetParam().error);
  } else {
    EXPECT_TRUE(result.has_value()) << result.error().text;
  }
  for (const Expect& e : GetParam().expected) {
    SCOPED_TRACE(e.path);
    auto info = statPath(dir / e.path);
    if (!e.content) {
      EXPECT_FALSE(info.has_value());
    } else if (std::string_view(*e.content) == "/") {
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->kind, EntryKind::directory);
    } else {
      EXPECT_EQ(test::readText(dir / e.path), *e.content);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractZipTest,
    testing::Values(
        ExtractCase{
            "nested file without directory entries",
            {{"ext/php_curl.dll", "MZ curl"}, {"php.exe", "MZ php"}},
            nullptr,
            {{"php-v1.26.6\\ext\\php_curl.dll", "MZ curl"}, {"php-v1.26.6\\php.exe", "MZ php"}}},
        ExtractCase{"directory entries",
                    {{"dev/", ""}, {"dev/sub/", ""}},
                    nullptr,
                    {{"php-v1.26.6\\dev\\sub", "/"}}},
        ExtractCase{"climbs out", {{"../evil.txt", "x"}}, kUnsafe, {{"evil.txt", std::nullopt}}},
        ExtractCase{"climbs out after going in",
                    {{"a/../../evil.txt", "x"}},
                    kUnsafe,
                    {{"evil.txt", std::nullopt}, {"php-v1.26.6\\a", std::nullopt}}},
        ExtractCase{"climbs out with backslashes",
                    {{"..\\evil.txt", "x"}},
                    kUnsafe,
                    {{"evil.txt", std::nullopt}}},
        ExtractCase{"sibling that begins like the destination",
                    {{"../php-v1.26.6-migrado/x", "x"}},
                    kUnsafe,
                    {{"php-v1.26.6-migrado", std::nullopt}}},
        ExtractCase{"the destination spelled in other letter case",
                    {{"../PHP-V1.26.6/x", "x"}},
                    kUnsafe,
                    {{"php-v1.26.6\\x", std::nullopt}}},
        ExtractCase{"leading slash stays inside",
                    {{"/raiz.txt", "r"}},
                    nullptr,
                    {{"php-v1.26.6\\raiz.txt", "r"}, {"raiz.txt", std::nullopt}}},
        ExtractCase{"dot is the destination itself",
                    {{"./", ""}, {"a/./b.txt", "b"}},
                    nullptr,
                    {{"php-v1.26.6", "/"}, {"php-v1.26.6\\a\\b.txt", "b"}}},
        ExtractCase{"a name that climbs but stays inside",
                    {{"a/../b.txt", "b"}},
                    nullptr,
                    {{"php-v1.26.6\\b.txt", "b"}, {"php-v1.26.6\\a", std::nullopt}}},
        ExtractCase{"duplicate names: the later wins",
                    {{"dup.txt", "uno"}, {"dup.txt", "dos"}},
                    nullptr,
                    {{"php-v1.26.6\\dup.txt", "dos"}}},
        ExtractCase{"fifth entry unsafe",
                    {{"1.txt", "1"},
                     {"d/2.txt", "2"},
                     {"3.txt", "3"},
                     {"4.txt", "4"},
                     {"d/../../5.txt", "5"},
                     {"6.txt", "6"}},
                    kUnsafe,
                    {{"php-v1.26.6\\1.txt", "1"},
                     {"php-v1.26.6\\d\\2.txt", "2"},
                     {"php-v1.26.6\\3.txt", "3"},
                     {"php-v1.26.6\\4.txt", "4"},
                     {"5.txt", std::nullopt},
                     {"php-v1.26.6\\6.txt", std::nullopt}}},
        ExtractCase{"non-ASCII names",
                    {{"año/código.txt", "ñ"}},
                    nullptr,
                    {{"php-v1.26.6\\año\\código.txt", "ñ"}}}),
    [](const testing::TestParamInfo<ExtractCase>& info) {
      return test::caseName(info.param.what);
    });

// Names that pass the containment test but that Windows would not store as written: a NUL
// ends the name early, a colon opens an alternate data stream, a device name opens the
// device, a trailing dot or space is dropped. Each is the archive's only entry.
class UnsafeNameTest : public testing::TestWithParam<std::string> {};

TEST_P(UnsafeNameTest, IsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{GetParam(), "x"}}).has_value());
  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, kUnsafe);
  EXPECT_FALSE(exists(dir / "php"));
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Table, UnsafeNameTest,
    testing::Values("php.exe\0.txt"s, "ext/\0/x.dll"s, "php.ini:secreto"s, "ext:x/a.dll"s,
                    "C:/Windows/x.dll"s, "CON"s, "prn.txt"s, "ext/aux"s, "NUL.dll"s,
                    "nul .txt"s, "COM1"s, "com9.log"s, "LPT1"s, "lpt5.txt"s, "COM0"s,
                    "LPT\xC2\xB9"s, "dev/CoM\xC2\xB3.txt"s, "php.exe."s, "php.exe "s,
                    "ext./a.dll"s, "ext /a.dll"s, "..."s),
    [](const testing::TestParamInfo<std::string>& info) {
      return std::to_string(info.index);
    });

// Names that only look like the unsafe ones stay fine.
TEST(ExtractZip, KeepsNamesThatOnlyResembleDeviceNames) {
  ScratchDir dir;
  const std::vector<ZipContent> entries{{"CONSOLA.txt", "1"}, {"com10", "2"}, {"lpt", "3"},
                                        {"nulo/aux1.dll", "4"}, {".htaccess", "5"},
                                        {"a.b.c", "6"}, {"conx.nul", "7"}};
  ASSERT_TRUE(test::writeZip(dir / "php.zip", entries).has_value());
  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  for (const ZipContent& e : entries) {
    std::string name = e.name;
    std::ranges::replace(name, '/', '\\');
    EXPECT_EQ(test::readText(dir / ("php\\" + name)), e.bytes) << e.name;
  }
}

// The runtime's archive may declare at most 1 GiB unpacked; the check reads the directory
// only, so two entries that merely claim 512 MiB and one byte each are enough to show it.
TEST(ExtractZip, RefusesARuntimeArchiveDeclaringMoreThanOneGibibyte) {
  ScratchDir dir;
  test::CraftEntry big = test::storedEntry("php8.dll", "x");
  big.size = (std::uint64_t{512} << 20) + 1;
  test::CraftEntry other = big;
  other.name = "php8ts.dll";
  test::writeText(dir / "php.zip", test::craftZip({big, other}));
  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "ZIP demasiado grande: descomprimido ocuparía más de 1024 MB");
  EXPECT_FALSE(exists(dir / "php"));
}

// A crafted archive whose bytes, and so whose SHA-256, are fixed: the digest is that of the
// same 118 bytes laid out by Python's struct and hashed with hashlib.
constexpr const char* kFixedArchiveDigest =
    "549f76f5adf326b6d4dae4a2c09ea470d143018d1d1f81d6cc80d627ec0882b0";
ZipChecks withDigest(std::string digest) {
  return {.sha256 = std::move(digest), .maxUnpackedSize = kMaxRuntimeUnpackedSize};
}
std::string fixedArchive() { return test::craftZip({test::storedEntry("php.exe", "MZ php")}); }

TEST(ExtractZip, UnpacksOnlyAnArchiveWithTheExpectedDigest) {
  ScratchDir dir;
  test::writeText(dir / "php.zip", fixedArchive());
  std::string upper = kFixedArchiveDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(extractZip(dir / "php.zip", dir / "php", withDigest(upper)).has_value());
  EXPECT_EQ(test::readText(dir / "php\\php.exe"), "MZ php");

  std::string changed = fixedArchive();
  changed[changed.find("MZ php")] = 'X';  // same length, damaged data
  test::writeText(dir / "otro.zip", changed);
  const Status result = extractZip(dir / "otro.zip", dir / "otro", withDigest(kFixedArchiveDigest));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text.rfind("SHA-256 no coincide: ", 0), 0u) << result.error().text;
  EXPECT_NE(result.error().text, std::string("SHA-256 no coincide: ") + kFixedArchiveDigest);
  EXPECT_FALSE(exists(dir / "otro"));
}

// Once the digest has been taken, nobody can change, replace or remove the archive until the
// reader lets it go: the entries read are the bytes that were checked.
TEST(ExtractZip, TheCheckedArchiveCannotChangeWhileItIsRead) {
  ScratchDir dir;
  const std::string path = dir / "php.zip";
  test::writeText(path, fixedArchive());
  test::writeText(dir / "otro.zip", "otro");
  {
    auto zip = ZipReader::open(path, withDigest(kFixedArchiveDigest));
    ASSERT_TRUE(zip.has_value()) << zip.error().text;
    ASSERT_EQ(zip->entries().size(), 1u);
    const std::wstring wide = toWide(path);
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExW(toWide(dir / "otro.zip").c_str(), wide.c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(wide.c_str()));
    EXPECT_EQ(test::readZipEntry(*zip, zip->entries()[0]).value_or("error"), "MZ php");
  }
  // Let go, it is an ordinary file again.
  EXPECT_TRUE(DeleteFileW(toWide(path).c_str()));
}

// Held open for writing by someone else, the archive is not read at all.
TEST(ExtractZip, AnArchiveHeldOpenForWritingIsNotRead) {
  ScratchDir dir;
  const std::string path = dir / "php.zip";
  test::writeText(path, fixedArchive());
  HANDLE writer = CreateFileW(toWide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Status result = extractZip(path, dir / "php", withDigest(kFixedArchiveDigest));
  CloseHandle(writer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(exists(dir / "php"));
}

TEST(ExtractZip, LargeEntryIsStreamedWhole) {
  ScratchDir dir;
  const std::string big = test::randomBytes(6 * 1024 * 1024 + 3, 11);
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{"php8ts.dll", big}}).has_value());
  ASSERT_TRUE(extractZip(dir / "php.zip", dir / "php").has_value());
  EXPECT_TRUE(test::readText(dir / "php\\php8ts.dll") == big);
}

TEST(ExtractZip, ChecksumMismatchIsTheEntrysReadErrorAndLeavesThePartlyWrittenFile) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip",
                             {{"bien.txt", "bien"}, {"mal.txt", test::repeatedText(100000)}})
                  .has_value());
  std::string bytes = test::readText(dir / "php.zip");
  const std::size_t directory = test::get32(bytes, bytes.size() - 6);
  const std::size_t second = directory + 46 + 8 + test::get16(bytes, directory + 30);
  test::put32(bytes, second + 16, 0xDEADBEEF);
  test::writeText(dir / "php.zip", bytes);

  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text,
            format("leer mal.txt del ZIP %s: la suma de comprobación CRC-32 no coincide",
                   dir / "php.zip"));
  EXPECT_EQ(test::readText(dir / "php\\bien.txt"), "bien");
  EXPECT_EQ(statPath(dir / "php\\mal.txt")->size, 100000u);
}

TEST(ExtractZip, DamagedArchiveWritesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{"a.txt", "a"}}).has_value());
  const std::string bytes = test::readText(dir / "php.zip");
  test::writeText(dir / "php.zip", bytes.substr(0, bytes.size() / 2));
  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text,
            format("leer el ZIP %s: no es un archivo ZIP (falta el final del directorio central)",
                   dir / "php.zip"));
  EXPECT_FALSE(exists(dir / "php"));

  const Status missing = extractZip(dir / "nada.zip", dir / "php");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotExist(missing.error()));
}

TEST(ExtractZip, FileInThePlaceOfADirectoryIsTheFileSystemsError) {
  ScratchDir dir;
  ASSERT_TRUE(
      test::writeZip(dir / "php.zip", {{"ext", "soy un archivo"}, {"ext/php_curl.dll", "x"}})
          .has_value());
  const Status result = extractZip(dir / "php.zip", dir / "php");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text.rfind("crear la carpeta " + (dir / "php\\ext"), 0), 0u)
      << result.error().text;
}

// Every file below `root` with its content, and every entry's path, through the walk.
struct Tree {
  std::vector<std::string> paths;
  std::vector<std::string> contents;  // of the files, sorted
};

Tree treeOf(const std::string& root) {
  Tree tree;
  EXPECT_TRUE(walkTree(root, [&](const WalkEntry& e) -> Status {
                tree.paths.push_back(e.path);
                if (e.info.kind == EntryKind::file) tree.contents.push_back(test::readText(e.path));
                return {};
              }).has_value());
  std::ranges::sort(tree.contents);
  return tree;
}

// Whatever single byte of the archive is damaged, the run writes only below the destination:
// a clean run gives every file whole; a failed one may leave a partly written file (its bytes
// are checked only at the entry's end, so they may be damaged ones), never longer than the
// entry it stands for.
TEST(ExtractZip, AnyDamagedByteWritesOnlyTheArchivesBytesBelowTheDestination) {
  ScratchDir dir;
  const std::string first = test::repeatedText(3000);
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{"ext/a.dll", first}, {"b.txt", "ok"}}).has_value());
  const std::string good = test::readText(dir / "php.zip");
  const std::string area = dir / "zona";
  const std::string dest = area + "\\php";
  // Inside, checked apart from the product: the destination and a separator begin the path.
  const auto inside = [&](const std::string& path) {
    return path == area || path == dest || path.starts_with(dest + "\\");
  };
  int errors = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0xFF}) {
      SCOPED_TRACE(format("byte %d xor %d", static_cast<int>(i), static_cast<int>(flip)));
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      test::writeText(dir / "php.zip", bytes);
      test::removeTree(area);
      test::makeDirectory(area);
      const Status result = extractZip(dir / "php.zip", dest);
      const Tree tree = treeOf(area);
      for (const std::string& path : tree.paths) EXPECT_TRUE(inside(path)) << path;
      if (result) {
        // Each file whole (a damaged mode byte may turn an entry into a directory instead).
        for (const std::string& content : tree.contents) {
          EXPECT_TRUE(content == first || content == "ok") << content.size() << " bytes";
        }
        continue;
      }
      ++errors;
      for (const std::string& content : tree.contents) EXPECT_LE(content.size(), first.size());
    }
  }
  EXPECT_GT(errors, 0);
}

// A destination written with a trailing separator or forward slashes is the same place.
TEST(ExtractZip, AcceptsTheDestinationInAnySpelling) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{"a/b.txt", "b"}}).has_value());
  std::string slashed = dir / "php";
  std::ranges::replace(slashed, '\\', '/');
  ASSERT_TRUE(extractZip(dir / "php.zip", slashed + "//").has_value());
  EXPECT_EQ(test::readText(dir / "php\\a\\b.txt"), "b");
}

// A drive root already ends with its separator; what it holds is inside it.
TEST(ExtractZip, ExtractsIntoADriveRoot) {
  ScratchDir dir;
  ASSERT_TRUE(test::writeZip(dir / "php.zip", {{"qd-prueba-raiz/a.txt", "a"}}).has_value());
  test::removeTree("C:\\qd-prueba-raiz");
  const Status result = extractZip(dir / "php.zip", "C:\\");
  EXPECT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(test::readText("C:\\qd-prueba-raiz\\a.txt"), "a");
  test::removeTree("C:\\qd-prueba-raiz");
}

}  // namespace
}  // namespace qd
