// The install log: logs\instalacion-v<version>.log in the install root, shared by every run
// of one version. Progress only, never errors: one "YYYY-MM-DD HH:MM:SS text" line per
// event, CR LF, flushed at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/files/fs.h"
#include "common/base/text.h"

namespace qd::installer {

class InstallLog {
 public:
  explicit InstallLog(const Clock& clock) : clock_(clock) {}

  // Opens (or creates) the log for appending and writes the run's opening line.
  // On failure the log stays closed and every later line is dropped.
  Status initLog(std::string_view root);

  // Writes one line: the format with each %s replaced by the next argument.
  // Does nothing while the log is closed; write failures are ignored.
  template <class... Args>
  void logf(std::string_view fmt, const Args&... args) {
    if (file_) writeLine(format(fmt, args...));
  }

  void close() { file_.reset(); }

 private:
  void writeLine(std::string_view text);

  const Clock& clock_;
  std::optional<AppendFile> file_;
};

}  // namespace qd::installer
