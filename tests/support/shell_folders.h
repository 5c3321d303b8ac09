// The desktop and Start-menu programs folders that the shell reports, pointed at a test's
// own directories for the guard's lifetime (as a user who moved the desktop has them), so
// that no test writes shortcuts onto the machine's real desktop: Wine maps the prefix's
// desktop onto the Linux home directory and does not follow USERPROFILE or APPDATA. When the
// guard goes, the folders are the prefix's defaults again.
#pragma once

#include <string>

namespace qd::test {

class ShellFolders {
 public:
  ShellFolders(const std::string& desktop, const std::string& programs);
  ~ShellFolders();
  ShellFolders(const ShellFolders&) = delete;
  ShellFolders& operator=(const ShellFolders&) = delete;
};

}  // namespace qd::test
