// The test prefix's cscript.exe under a test's control: our stand-in
// (tests/stubs/cscript_standin.cpp) in the system directory in place of Wine's own, or no
// cscript.exe at all, or an entry of that name that cannot be started. Wine's own file and
// settings are put back when the guard goes (or by the next guard, after a run cut short).
#pragma once

#include <string>
#include <string_view>

#include "tests/support/scratch.h"

namespace qd::test {

class ScriptHost {
 public:
  enum class Kind { standIn, absent, unstartable };
  explicit ScriptHost(Kind kind = Kind::standIn);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // The next run prints `output` and ends with `exitCode` without saving anything.
  void failWith(int exitCode, std::string_view output);

  // What the last run recorded; empty when it did not run.
  std::string arguments() const;   // one argument a line
  std::string scriptBytes() const;  // the script file as the stand-in found it
  // The script's access list as SDDL, then "held" when nobody could open it to delete or
  // rename it while the stand-in ran, else "deletable", each on a line of its own.
  std::string scriptAccess() const;
  std::string showWindow() const;   // the window's show command, or "default"

 private:
  std::string record(std::string_view name) const;

  std::string path_;   // cscript.exe in the system directory
  std::string saved_;  // Wine's own file, meanwhile
  ScratchDir records_;
  ScopedEnv recordsVariable_;
};

}  // namespace qd::test
