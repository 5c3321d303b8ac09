// The application tree that travels inside the installer, as a read-only file tree.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/embedded.h"

namespace qd::installer {

struct TreeEntry {
  std::string name;        // forward slashes, the top first: "app", "app/assets", ...
  bool directory = false;
  std::string_view bytes;  // a file's content
};

// The entries of `files` with their directories, walked as a disk tree is: the top first, then
// depth first, each directory immediately followed by its own entries in ascending byte order.
std::vector<TreeEntry> walkOrder(std::span<const embedded::TreeFile> files);

// The application tree compiled into this program, in walk order.
const std::vector<TreeEntry>& appTree();

}  // namespace qd::installer
