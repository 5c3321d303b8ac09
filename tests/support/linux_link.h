// Symbolic links for tests under Wine. Wine's CreateSymbolicLinkW makes nothing and it cannot
// make a junction, but it shows a Linux symbolic link to a directory exactly as Windows shows
// a junction or a directory link: a directory entry with FILE_ATTRIBUTE_REPARSE_POINT. So the
// link is made by Linux's own ln, started from here.
#pragma once

#include <string>
#include <string_view>

namespace qd::test {

// Makes `link` a Linux symbolic link to `target` (both Windows paths of this prefix) and
// returns once Windows sees it; fails the current test when it does not appear or `link`
// exists already.
void makeLinuxSymlink(std::string_view target, std::string_view link);

// Removes the link itself, through Linux (Wine cannot remove one), and returns once it is
// gone: a scratch directory that keeps a link cannot be removed after the test.
void removeLinuxSymlink(std::string_view link);

// Holds a link for a test's lifetime and removes it at the end.
class LinuxSymlink {
 public:
  LinuxSymlink(std::string_view target, std::string link) : link_(std::move(link)) {
    makeLinuxSymlink(target, link_);
  }
  ~LinuxSymlink() { removeLinuxSymlink(link_); }
  LinuxSymlink(const LinuxSymlink&) = delete;
  LinuxSymlink& operator=(const LinuxSymlink&) = delete;

 private:
  std::string link_;
};

}  // namespace qd::test
