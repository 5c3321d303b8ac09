// Damaged archives against the runtime unpacker: whatever the damage, extractZip returns (an
// error or success) within seconds, does not crash, and writes nothing outside the
// destination it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "installer/runtime/extract.h"
#include "tests/robustness/mutator.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_samples.h"

namespace qd {
namespace {

using test::ZipContent;

// Small archives, so that many cases fit in a short run: stored and compressible entries,
// directories, a read-only file; once as usual and once with every size and offset in
// ZIP64 fields.
std::vector<std::string> baseArchives(const test::ScratchDir& dir) {
  const std::vector<ZipContent> contents = {
      {"ext/", ""},
      {"ext/php_sqlite3.dll", test::randomBytes(700, 3)},
      {"php.ini-development", test::repeatedText(3000)},
      {"dev/vacío.txt", ""},
      {"license.txt", "PHP License", true},
  };
  std::vector<std::string> archives;
  for (const zip::Limits limits : {zip::Limits{}, zip::Limits{.mark32 = 0, .mark16 = 0}}) {
    const std::string path = dir / format("base-%d.zip", archives.size());
    EXPECT_TRUE(test::writeZip(path, contents, limits));
    archives.push_back(test::readText(path));
  }
  return archives;
}

// Every entry below `dir`, as relative paths with backslashes, listed by the C++ library
// rather than by the walk of the code under test.
std::vector<std::string> entriesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  const fs::path root(toWide(dir));
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::wstring relative = it->path().lexically_relative(root).wstring();
    std::ranges::replace(relative, L'/', L'\\');
    found.push_back(toUtf8(relative));
  }
  EXPECT_FALSE(error) << "listing " << dir << ": " << error.message();
  return found;
}

TEST(ZipMutation, DamagedArchivesNeverCrashHangOrWriteOutsideTheDestination) {
  test::ScratchDir scratch;
  const std::vector<std::string> bases = baseArchives(scratch);
  ASSERT_EQ(bases.size(), 2u);
  const std::uint64_t seed = test::mutationSeed();
  test::Mutator mutator(seed);
  test::CrashReport crashReport;
  // The destination lies three levels down in a sandbox, so that a name climbing out of it
  // lands where the test looks.
  const std::string sandbox = scratch / "sandbox";
  const std::string dest = sandbox + "\\a\\b\\c\\dest";
  const std::string archive = scratch / "damaged.zip";
  int refused = 0;
  const int cases = test::mutationCount(200);
  for (int i = 0; i < cases; ++i) {
    const std::string damaged = mutator.damageZip(bases[mutator.below(bases.size())]);
    const std::string description = format("seed %d case %d: %s", seed, i, mutator.described());
    crashReport.setCase(description);
    ASSERT_TRUE(writeFile(archive, damaged));
    test::removeTree(sandbox);
    test::makeDirectory(dest);

    Status result;
    test::withWatchdog(20'000, description, [&] { result = extractZip(archive, dest); });
    if (!result) ++refused;

    for (const std::string& entry : entriesBelow(sandbox)) {
      // The destination itself or below it: a sibling such as "destX" is outside.
      ASSERT_TRUE(entry == "a" || entry == "a\\b" || entry == "a\\b\\c" ||
                  entry == "a\\b\\c\\dest" || entry.starts_with("a\\b\\c\\dest\\"))
          << description << ": wrote " << entry;
    }
  }
  // Most damage must be noticed; a run where nearly nothing is refused damaged nothing. And
  // some damage is harmless (a comment, a time): a run where everything is refused never
  // wrote a file whose place could be checked.
  EXPECT_GT(refused, cases / 2) << "seed " << seed;
  EXPECT_LT(refused, cases) << "seed " << seed;
  std::cout << cases << " damaged archives, " << refused << " refused with an error\n";
}

}  // namespace
}  // namespace qd
