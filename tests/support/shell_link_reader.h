// Reads a shortcut back through the shell's IShellLinkW, as Explorer reads it.
#pragma once

#include <string>

#include "common/shell_link.h"

namespace qd::test {

struct ReadLink {
  bool loaded = false;
  ShellLink link;
  bool operator==(const ReadLink&) const = default;
};

ReadLink readShellLink(const std::string& path);

}  // namespace qd::test
