// Reads a shortcut back through the shell's IShellLinkW, as Explorer reads it.
#pragma once

#include <ostream>
#include <string>

#include "common/desktop/shell_link.h"

namespace qd::test {

struct ReadLink {
  bool loaded = false;
  ShellLink link;
  bool operator==(const ReadLink&) const = default;
};

ReadLink readShellLink(const std::string& path);

// How a failing test shows one.
inline void PrintTo(const ReadLink& read, std::ostream* out) {
  if (!read.loaded) {
    *out << "(not loaded)";
    return;
  }
  *out << "{target " << read.link.target << ", working directory " << read.link.workingDirectory
       << ", icon " << read.link.iconPath << "," << read.link.iconIndex << ", description "
       << read.link.description << "}";
}

}  // namespace qd::test
