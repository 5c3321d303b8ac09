#include "installer/runtime/extract.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/fs.h"
#include "common/path.h"
#include "common/zip_reader.h"

namespace qd {
namespace {

constexpr std::size_t kCopyBufferSize = 1 << 20;

// Compares whole path elements: "C:\php" holds "C:\php\x" but not "C:\php-old\x". Letter
// case counts, so a differently spelled path is refused even where Windows would accept it.
bool isInside(const std::string& cleanDest, const std::string& target) {
  // A root such as "C:\" already ends with its separator.
  const std::string base = cleanDest.ends_with('\\') ? cleanDest : cleanDest + '\\';
  return target == cleanDest || (target + '\\').starts_with(base);
}

Status copyEntry(ZipEntryReader& in, File& out, std::vector<char>& buffer) {
  std::uint64_t offset = 0;
  for (;;) {
    auto got = in.read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = out.writeAt(offset, {buffer.data(), *got}); !written) return written;
    offset += *got;
  }
}

// One run's state between entries: the copy buffer, and the folder that the last file went
// into, which needs no second creation when the next file goes there too, as most do.
class Extraction {
 public:
  explicit Extraction(const ZipReader& zip) : zip_(zip), buffer_(kCopyBufferSize) {}

  Status extract(const ZipEntry& entry, const std::string& target) {
    if (entry.isDirectory()) return createDirectories(target);
    // Everything else becomes a regular file, whatever its mode says.
    if (auto made = createParent(parentDir(target)); !made) return made;
    auto in = zip_.openEntry(entry);
    if (!in) return std::unexpected(in.error());
    auto out = File::create(target);
    if (!out) return std::unexpected(out.error());
    Status copied = copyEntry(*in, *out, buffer_);
    if (copied) copied = out->flush();  // a runtime is on the disk before a pointer names it
    const Status closed = out->close();
    return copied ? closed : copied;
  }

 private:
  Status createParent(const std::string& dir) {
    if (dir == lastParent_) return {};
    auto made = createDirectories(dir);
    if (made) lastParent_ = dir;
    return made;
  }

  const ZipReader& zip_;
  std::vector<char> buffer_;
  std::string lastParent_;
};

}  // namespace

Status extractZip(std::string_view archive, std::string_view dest, const ZipChecks& checks) {
  auto zip = ZipReader::open(archive, checks);
  if (!zip) return std::unexpected(zip.error());
  const std::string cleanDest = cleanPath(dest);
  Extraction extraction(*zip);
  for (const ZipEntry& entry : zip->entries()) {
    std::string name = entry.name;
    std::ranges::replace(name, '/', '\\');
    const std::string target = joinPath(dest, name);
    if (!isInside(cleanDest, target) || !hasOnlyPlainElements(name)) {
      return fail("ruta insegura en ZIP");
    }
    if (auto extracted = extraction.extract(entry, target); !extracted) return extracted;
  }
  return {};
}

}  // namespace qd
