// Shell shortcuts (.lnk files) written through the shell's own IShellLinkW, and the folders
// in which the shell keeps the user's desktop and Start-menu programs.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd {

struct ShellLink {
  std::string target;
  std::string workingDirectory;
  std::string iconPath;
  int iconIndex = 0;
  std::string description;
  bool operator==(const ShellLink&) const = default;
};

// Creates or replaces the shortcut file `path`.
Status saveShellLink(std::string_view path, const ShellLink& link);

enum class ShellFolder { desktop, programs };

// The folder as the shell reports it for the current user (a relocated desktop included).
Result<std::string> shellFolder(ShellFolder folder);

}  // namespace qd
