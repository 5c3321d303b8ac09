/*
 * Merges one storage tree into another in three steps. carryLaterStorage walks `later` and
 * compares each file with its namesake in `first`, setting aside those whose dates do not settle
 * which copy stays; copyTree then carries the tree over; last, each file set aside is copied under
 * a name from otherCopyName. Judging comes before the first write, so a failed comparison leaves
 * the destination untouched.
 */
#include "common/install/storage_merge.h"

#include <array>

#include "common/base/path.h"
#include "common/base/text.h"
#include "common/files/file.h"
#include "common/files/fs.h"

namespace qd {
namespace {

// Whether the two files hold the same bytes.
Result<bool> sameBytes(std::string_view a, std::string_view b) {
  auto one = File::openRead(a);
  if (!one) return std::unexpected(one.error());
  auto other = File::openRead(b);
  if (!other) return std::unexpected(other.error());
  auto oneSize = one->size(), otherSize = other->size();
  if (!oneSize) return std::unexpected(oneSize.error());
  if (!otherSize) return std::unexpected(otherSize.error());
  if (*oneSize != *otherSize) return false;
  constexpr std::size_t kPiece = 64 * 1024;
  std::array<char, kPiece> oneBuffer, otherBuffer;
  // The offset advances by the bytes actually read, so a file of 150000 bytes takes full pieces of
  // 65536 and then a shorter one. Two empty files skip the loop and count as equal.
  for (std::uint64_t at = 0; at < *oneSize;) {
    auto got = one->readAt(at, oneBuffer);
    if (!got) return std::unexpected(got.error());
    auto gotOther = other->readAt(at, otherBuffer);
    if (!gotOther) return std::unexpected(gotOther.error());
    // A file that changed size under us is not the same file either.
    if (*got == 0 || *got != *gotOther) return false;
    if (std::string_view(oneBuffer.data(), *got) != std::string_view(otherBuffer.data(), *got)) return false;
    at += *got;
  }
  return true;
}

// Without a backslash, npos + 1 wraps to 0 and the whole text is the name.
std::string_view lastName(std::string_view relative) {
  return relative.substr(relative.find_last_of('\\') + 1);
}

}  // namespace

std::string otherCopyName(std::string_view relative, int n) {
  const std::string_view name = lastName(relative);
  // The extension stays last, so the copy still opens with the same program; a name that
  // begins with its only dot has none.
  const size_t dot = name.rfind('.');
  // The split is a position in the whole relative path: for "docs\factura.xml" it is 16 - 11 + 7 =
  // 12, which gives "docs\factura (otra copia).xml".
  const size_t split = relative.size() - name.size() + (dot == 0 || dot == std::string_view::npos ? name.size() : dot);
  const std::string mark = n == 1 ? " (otra copia)" : format(" (otra copia %d)", n);
  return std::string(relative.substr(0, split)) + mark + std::string(relative.substr(split));
}

Result<std::vector<std::string>> carryLaterStorage(std::string_view first, std::string_view later,
                                                   std::string_view destination,
                                                   const CopyAdvance& advanced) {
  std::vector<std::string> notes;
  std::vector<std::string> unjudged;
  if (exists(later)) {
    auto judged = walkTree(later, [&](const WalkEntry& entry) -> Status {
      if (entry.info.kind == EntryKind::directory || lastName(entry.relative).starts_with('.')) return {};
      const std::string firstCopy = joinPath(first, entry.relative);
      auto there = statPath(firstCopy);
      // A file that `first` lacks needs no judging, as the copy below brings it; any other error
      // ends the run.
      if (!there) return isNotExist(there.error()) ? Status{} : Status(std::unexpected(there.error()));
      if (there->kind == EntryKind::file) {
        auto same = sameBytes(firstCopy, entry.path);
        if (!same) return std::unexpected(same.error());
        if (*same) return {};
        // Strictly newer: equal dates fall through to the unjudged files, as does a namesake that
        // is not a plain file.
        if (there->modified > entry.info.modified) {
          notes.push_back(format("%s: se conserva la copia de %s, modificada después que la de %s",
                                 entry.relative, first, later));
          return {};
        }
      }
      unjudged.push_back(entry.relative);
      return {};
    });
    if (!judged) return std::unexpected(judged.error());
  }
  if (auto carried = copyTree(later, destination, false, advanced); !carried) return std::unexpected(carried.error());
  for (const std::string& relative : unjudged) {
    const std::string source = joinPath(later, relative);
    // Tries numbers from 1 until a name is free or already holds these bytes, so a repeated run
    // does not pile up copies. The note is added in both cases.
    for (int n = 1;; ++n) {
      const std::string beside = joinPath(destination, otherCopyName(relative, n));
      auto there = statPath(beside);
      if (there) {
        // A run that stopped after this copy made it already.
        if (there->kind != EntryKind::file) continue;
        auto same = sameBytes(beside, source);
        if (!same) return std::unexpected(same.error());
        if (!*same) continue;
      } else if (!isNotExist(there.error())) {
        return std::unexpected(there.error());
      } else if (auto copied = copyFile(source, beside, false, advanced); !copied) {
        return std::unexpected(copied.error());
      }
      notes.push_back(format("%s: no se puede saber qué copia es la más reciente; se conservan las dos, "
                             "la de %s como %s",
                             relative, later, beside));
      break;
    }
  }
  return notes;
}

}  // namespace qd
