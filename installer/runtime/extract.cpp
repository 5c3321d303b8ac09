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

Status extractEntry(const ZipReader& zip, const ZipEntry& entry, const std::string& target,
                    std::vector<char>& buffer) {
  if (entry.isDirectory()) return createDirectories(target);
  // Everything else becomes a regular file, whatever its mode says.
  if (auto made = createDirectories(parentDir(target)); !made) return made;
  auto in = zip.openEntry(entry);
  if (!in) return std::unexpected(in.error());
  auto out = File::create(target);
  if (!out) return std::unexpected(out.error());
  const Status copied = copyEntry(*in, *out, buffer);
  const Status closed = out->close();
  return copied ? closed : copied;
}

}  // namespace

Status extractZip(std::string_view archive, std::string_view dest) {
  auto zip = ZipReader::open(archive);
  if (!zip) return std::unexpected(zip.error());
  const std::string cleanDest = cleanPath(dest);
  std::vector<char> buffer(kCopyBufferSize);
  for (const ZipEntry& entry : zip->entries()) {
    std::string name = entry.name;
    std::ranges::replace(name, '/', '\\');
    const std::string target = joinPath(dest, name);
    if (!isInside(cleanDest, target)) return fail("ruta insegura en ZIP");
    if (auto extracted = extractEntry(*zip, entry, target, buffer); !extracted) return extracted;
  }
  return {};
}

}  // namespace qd
