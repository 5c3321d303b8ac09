// Seeded damage to outside input, for the tests that prove our readers of archives, pointer
// files, port files and health answers give an error (or a safe answer) and nothing worse.
// The same seed gives the same sequence of damaged inputs on every machine, so a failure
// names the seed and case that reproduce it.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace qd::test {

// How many cases a mutation test runs and from which seed: QD_MUTATIONS and
// QD_MUTATION_SEED when set (the long runs of bench/), otherwise the short CI run.
int mutationCount(int ciDefault);
std::uint64_t mutationSeed();

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // One to three damages of the kinds that hurt a ZIP reader: truncation, flipped bits,
  // inserted or removed bytes, and lying fields of the records (sizes, offsets, counts,
  // name lengths, ZIP64 markers and ZIP64 extra fields, names that climb out with "../").
  std::string damageZip(std::string bytes);
  // One to three damages of a short text: flipped bits, truncation, inserted bytes that
  // matter to parsers (NUL, CR, LF, quotes, backslashes, "..", Unicode blanks, digits).
  std::string damageText(std::string text);

  // What the last call did, for the failure message.
  const std::string& described() const { return described_; }

  std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }

 private:
  void note(std::string_view what);
  void flipBits(std::string& bytes);
  void truncate(std::string& bytes);
  void insertBytes(std::string& bytes, std::string_view pool);
  void removeBytes(std::string& bytes);
  void lieInRecord(std::string& bytes);
  void climbingName(std::string& bytes);
  std::uint64_t interestingValue(std::uint64_t original, std::uint64_t fileSize, int width);

  std::mt19937_64 random_;
  std::string described_;
};

// Installs, for the life of the object, a last word for a crash: the current case's
// description is written to standard error before the process dies.
class CrashReport {
 public:
  CrashReport();
  ~CrashReport();
  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;
  void setCase(std::string description);
};

// Runs `work`; when it has not returned after `limitMs`, writes `description` to standard
// error and ends the process with status 3: a hang must not hold ctest for ever.
void withWatchdog(unsigned limitMs, const std::string& description, const std::function<void()>& work);

}  // namespace qd::test
