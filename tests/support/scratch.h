// Real files for tests: a scratch directory per test, environment overrides, and the
// prefix's legacy root, each put back as it was when the test ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::test {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Sets (or with nullopt, unsets) an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Removes C:\Quilvera Do before and after the test, so each test says what is there.
class LegacyRootGuard {
 public:
  LegacyRootGuard();
  ~LegacyRootGuard();
};

// Creates parents as needed and writes `content` exactly.
void writeText(std::string_view path, std::string_view content);
void makeDirectory(std::string_view path);
void makeReadOnly(std::string_view path);
// Writes `content` to `path` and dates its last change `minutesAgo` minutes before a fixed
// instant (2026-02-14 09:30:05 UTC, in the past): a user's file worked on at that time.
void writeWorkedOn(std::string_view path, std::string_view content, int minutesAgo);
// The file's bytes; fails the current test when it cannot be read.
std::string readText(std::string_view path);
void removeTree(std::string_view path);
// The names directly in `directory`, as std::filesystem lists them, sorted.
std::vector<std::string> namesIn(std::string_view directory);

}  // namespace qd::test
