#include "installer/app_tree.h"

#include <algorithm>
#include <map>

namespace qd::installer {
namespace {

std::vector<std::string_view> elements(std::string_view name) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    out.push_back(name.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Comparing element by element puts a directory before its entries and orders siblings by
// their bytes: "app/a" < "app/a/x" < "app/a-b", which comparing whole names would not do.
bool walksBefore(const TreeEntry& a, const TreeEntry& b) {
  return std::ranges::lexicographical_compare(elements(a.name), elements(b.name));
}

}  // namespace

std::vector<TreeEntry> walkOrder(std::span<const embedded::TreeFile> files) {
  std::map<std::string, TreeEntry> entries;
  for (const auto& file : files) {
    entries[std::string(file.name)] = {std::string(file.name), false, file.bytes};
    for (size_t slash = file.name.find('/'); slash != std::string_view::npos;
         slash = file.name.find('/', slash + 1)) {
      const std::string directory(file.name.substr(0, slash));
      entries.try_emplace(directory, TreeEntry{directory, true, {}});
    }
  }
  std::vector<TreeEntry> ordered;
  for (auto& [name, entry] : entries) ordered.push_back(std::move(entry));
  std::ranges::sort(ordered, walksBefore);
  return ordered;
}

const std::vector<TreeEntry>& appTree() {
  static const std::vector<TreeEntry> tree = walkOrder(embedded::appFiles());
  return tree;
}

}  // namespace qd::installer
