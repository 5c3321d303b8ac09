// Symbolic links for tests under Wine. Wine's CreateSymbolicLinkW makes nothing and it cannot
// make a junction, but it shows a Linux symbolic link to a directory exactly as Windows shows
// a junction or a directory link: a directory entry with FILE_ATTRIBUTE_REPARSE_POINT. So the
// link is made by Linux's own ln, started from here.
#pragma once

#include <string_view>

namespace qd::test {

// Makes `link` a Linux symbolic link to `target` (both Windows paths of this prefix) and
// returns once Windows sees it; fails the current test when it does not appear.
void makeLinuxSymlink(std::string_view target, std::string_view link);

}  // namespace qd::test
