/*
 * Opens one log per program version under the root and appends clock-stamped lines to it.
 */
#include "installer/install_log.h"

#include "common/base/path.h"
#include "common/base/version.h"

namespace qd::installer {

Status InstallLog::initLog(std::string_view root) {
  const std::string logs = joinPath(root, "logs");
  if (auto made = createDirectories(logs); !made) return made;
  auto opened = AppendFile::open(joinPath(logs, "instalacion-v" + std::string(kVersion) + ".log"));
  if (!opened) return std::unexpected(opened.error());
  // Must come before the opening line, because logf drops text while file_ is empty.
  file_.emplace(std::move(*opened));
  logf("===== Inicio =====");
  return {};
}

// Requires an open file_, which it dereferences unchecked; logf tests that first.
void InstallLog::writeLine(std::string_view text) {
  std::string line = formatLogTime(clock_.now());
  line += ' ';
  line += text;
  line += "\r\n";
  (void)file_->append(line);
}

}  // namespace qd::installer
