/*
 * Reads ZIP archives starting from their end: the end record leads to the central directory, whose
 * records become the entries. open() refuses an archive whose directory is inconsistent, whose
 * entries overlap or whose declared sizes add up to more than the caller allows, all before
 * anything is unpacked. openEntry() then locates one entry's data through its local header and
 * returns a reader, whose read() is to be called until it gives 0. Only that last call compares
 * the size and CRC-32, so bytes handed out earlier are still unverified.
 */
#include "common/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/zip/zip_format.h"

namespace qd {
namespace {

constexpr std::size_t kInputBufferSize = 256 * 1024;
constexpr std::size_t kDirectoryBufferSize = 256 * 1024;

std::unexpected<Error> damagedArchive(std::string_view path, std::string_view what) {
  return fail(format("leer el ZIP %s: %s", path, what));
}

// Reads `n` bytes at `offset`; fewer than asked means the archive is cut short.
Result<std::string> readExactly(const File& file, std::uint64_t offset, std::size_t n) {
  std::string bytes(n, '\0');
  auto got = file.readAt(offset, bytes);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return damagedArchive(file.path(), "el archivo está incompleto");
  return bytes;
}

// Reads the central directory's records in order from a window that never leaves it.
class DirectoryCursor {
 public:
  DirectoryCursor(const File& file, std::uint64_t start, std::uint64_t end)
      : file_(file), position_(start), end_(end) {}

  // Equality is enough, because take() refuses to step beyond end_ and so position_ cannot jump
  // over it.
  bool atEnd() const { return position_ == end_; }

  // The next `n` bytes of the directory; valid until the next call.
  Result<std::string_view> take(std::size_t n) {
    // Written as a subtraction because position_ never passes end_; a sum with a large `n` could
    // wrap.
    if (n > end_ - position_) {
      return damagedArchive(file_.path(), "el directorio central está dañado");
    }
    // When the rest of the buffer is too short, it is dropped and read again from position_, so
    // that a record split between two reads still comes out in one piece. position_ counts the
    // bytes handed out, not those read from disk.
    if (n > buffered_.size() - used_) {
      // The longest request is a name, an extra field and a comment of 65,535 bytes each, 196,605
      // in all. That fits the usual buffer of 262,144; taking the larger of the two keeps this
      // working if the buffer is made smaller.
      const std::uint64_t wanted =
          std::min<std::uint64_t>(end_ - position_, std::max(n, kDirectoryBufferSize));
      auto bytes = readExactly(file_, position_, static_cast<std::size_t>(wanted));
      if (!bytes) return std::unexpected(bytes.error());
      buffered_ = std::move(*bytes);
      used_ = 0;
    }
    const std::string_view part = std::string_view(buffered_).substr(used_, n);
    used_ += n;
    position_ += n;
    return part;
  }

 private:
  // Kept by reference: the file must outlive the cursor.
  const File& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::string buffered_;
  std::size_t used_ = 0;
};

// The count, size and offset are the archive's own claims until open() compares them with
// recordStart and with the records it finds.
struct DirectoryEnd {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t recordStart = 0;  // where the end records begin: the directory ends before
  // Tells open() whether `count` is exact or only the low 16 bits of the real number.
  bool zip64 = false;
};

// Searches at most the last 22 + 65,535 = 65,557 bytes for the classic end record, then looks just
// before it for a ZIP64 locator. When there is one, the figures of the ZIP64 record it points to
// replace the classic ones.
Result<DirectoryEnd> findDirectoryEnd(const File& file, std::uint64_t fileSize) {
  const std::size_t tailSize = static_cast<std::size_t>(
      std::min<std::uint64_t>(fileSize, zip::kEndSize + zip::kMaxCommentSize));
  auto tail = readExactly(file, fileSize - tailSize, tailSize);
  if (!tail) return std::unexpected(tail.error());

  // The last end record whose comment fits in what follows it.
  std::optional<std::size_t> at;
  // Goes backwards from the last place where a whole record fits. A tail of 22 bytes starts `i` at
  // 1, and the decrement in the condition makes it 0, the only candidate; a shorter tail starts at
  // 0 and the loop is never entered.
  for (std::size_t i = tailSize >= zip::kEndSize ? tailSize - zip::kEndSize + 1 : 0; i-- > 0;) {
    zip::RecordReader r(std::string_view(*tail).substr(i));
    if (r.u32() != zip::kEndSignature) continue;
    r.skip(16);
    // A comment shorter than what follows is accepted too, so a few stray bytes after the archive
    // do not hide the record.
    if (r.u16() <= r.left()) {
      at = i;
      break;
    }
  }
  if (!at) {
    return damagedArchive(file.path(),
                          "no es un archivo ZIP (falta el final del directorio central)");
  }

  DirectoryEnd end;
  end.recordStart = fileSize - tailSize + *at;
  zip::RecordReader r(std::string_view(*tail).substr(*at + 4));
  const std::uint16_t disk = r.u16();
  const std::uint16_t directoryDisk = r.u16();
  r.skip(2);  // entries on this disk
  end.count = r.u16();
  end.size = r.u32();
  end.offset = r.u32();
  const auto multiDisk = [&] {
    return damagedArchive(file.path(), "los ZIP de varios discos no se admiten");
  };

  // Writers of ZIP64 archives may leave 0xFFFF ("see the ZIP64 record") in the classic
  // record's disk fields too, so they are judged only when there is no ZIP64 record.
  std::optional<std::string> locator;
  // The locator sits directly before the classic record. With fewer than 20 bytes there it cannot
  // exist, and the subtraction below would wrap.
  if (end.recordStart >= zip::kEnd64LocatorSize) {
    auto read =
        readExactly(file, end.recordStart - zip::kEnd64LocatorSize, zip::kEnd64LocatorSize);
    if (!read) return std::unexpected(read.error());
    // Another signature is no error: these bytes then belong to something else, usually the
    // directory, and the classic figures stand.
    if (zip::RecordReader(*read).u32() == zip::kEnd64LocatorSignature) locator = std::move(*read);
  }
  if (!locator) {
    if (disk != 0 || directoryDisk != 0) return multiDisk();
    return end;
  }
  zip::RecordReader l(*locator);
  l.skip(4);
  const std::uint32_t end64Disk = l.u32();
  const std::uint64_t end64 = l.u64();
  const std::uint32_t disks = l.u32();
  // A total of 0 disks is accepted as well as 1.
  if (end64Disk != 0 || disks > 1) return multiDisk();
  const std::uint64_t locatorStart = end.recordStart - zip::kEnd64LocatorSize;
  // The first test keeps the subtraction in the second from wrapping. The record needs its 56
  // fixed bytes before the locator; more room than that is allowed, as the record may be longer.
  if (end64 > locatorStart || locatorStart - end64 < zip::kEnd64Size) {
    return damagedArchive(file.path(), "el registro ZIP64 está dañado");
  }
  auto record = readExactly(file, end64, zip::kEnd64Size);
  if (!record) return std::unexpected(record.error());
  zip::RecordReader z(*record);
  if (z.u32() != zip::kEnd64Signature) {
    return damagedArchive(file.path(), "el registro ZIP64 está dañado");
  }
  z.skip(8 + 2 + 2);  // record size, versions
  const std::uint32_t disk64 = z.u32();
  const std::uint32_t directoryDisk64 = z.u32();
  if (disk64 != 0 || directoryDisk64 != 0) return multiDisk();
  z.skip(8);  // entries on this disk
  // All three figures are replaced, whether or not the classic fields held the mark.
  end.count = z.u64();
  end.size = z.u64();
  end.offset = z.u64();
  // From here on the directory has to end before the ZIP64 record, not just before the classic
  // one.
  end.recordStart = end64;
  end.zip64 = true;
  return end;
}

// Applies the extra fields of a central record: the ZIP64 values of the fields that hold the
// "see ZIP64" mark, and the extended timestamp. False when a marked value is missing.
bool applyExtra(std::string_view extra, ZipEntry& e, bool wideSize, bool wideCompressed,
                bool wideOffset) {
  bool zip64Seen = false;
  zip::RecordReader fields(extra);
  // An id and a length take 4 bytes; a shorter remainder is ignored.
  while (fields.left() >= 4) {
    const std::uint16_t id = fields.u16();
    const std::uint16_t length = fields.u16();
    // A field running past the end stops the parsing without an error of its own. If a ZIP64 value
    // was still needed, the final return reports it.
    if (length > fields.left()) break;
    zip::RecordReader data(fields.take(length));
    if (id == zip::kExtraZip64 && !zip64Seen) {
      zip64Seen = true;
      // The ZIP64 field holds values only for the marked fields, in this fixed order, so an
      // unmarked one must not be read. With only the offset marked, the first 8 bytes are the
      // offset, not the size.
      if (wideSize) e.size = data.u64();
      if (wideCompressed) e.compressedSize = data.u64();
      if (wideOffset) e.headerOffset = data.u64();
      if (data.overrun()) return false;
    } else if (id == zip::kExtraTimestamp && length >= 5) {
      // The length test guarantees one byte of flags and four of time, so indexing the result of
      // take(1) is valid.
      if (data.take(1)[0] & zip::kTimestampModified) {
        // The seconds are signed: 0xFFFFFFFF becomes -1, one second before 1970.
        e.modified = static_cast<std::int32_t>(data.u32());
      }
    }
  }
  return zip64Seen || !(wideSize || wideCompressed || wideOffset);
}

// Takes one whole record from the cursor: 46 fixed bytes, then the name, extra field and comment
// whose lengths they give. The comment is not kept, but it has to be taken so that the cursor
// stops at the next record.
Result<ZipEntry> readCentralHeader(const File& file, DirectoryCursor& cursor) {
  auto fixed = cursor.take(zip::kCentralHeaderSize);
  if (!fixed) return std::unexpected(fixed.error());
  zip::RecordReader r(*fixed);
  if (r.u32() != zip::kCentralHeaderSignature) {
    return damagedArchive(file.path(), "el directorio central está dañado");
  }
  ZipEntry e;
  e.creator = r.u16();
  r.skip(2);  // version needed
  e.flags = r.u16();
  e.method = r.u16();
  e.dosTime = r.u32();
  e.crc = r.u32();
  const std::uint32_t compressed = r.u32();
  const std::uint32_t size = r.u32();
  const std::uint16_t nameLength = r.u16();
  const std::uint16_t extraLength = r.u16();
  const std::uint16_t commentLength = r.u16();
  r.skip(2 + 2);  // disk, internal attributes
  e.externalAttributes = r.u32();
  const std::uint32_t offset = r.u32();
  e.compressedSize = compressed;
  e.size = size;
  e.headerOffset = offset;

  // This call may replace the buffer that `fixed` points into, so every fixed field must have been
  // copied out by now.
  auto variable = cursor.take(std::size_t{nameLength} + extraLength + commentLength);
  if (!variable) return std::unexpected(variable.error());
  e.name = std::string(variable->substr(0, nameLength));
  // The marks are tested on the 32-bit values as read, because applyExtra overwrites those in the
  // entry.
  if (!applyExtra(variable->substr(nameLength, extraLength), e, size == 0xFFFFFFFF,
                  compressed == 0xFFFFFFFF, offset == 0xFFFFFFFF)) {
    return damagedArchive(file.path(), "falta el campo ZIP64 de " + e.name);
  }
  return e;
}

// Each entry needs bytes of its own: several records over one local header, or data running
// into the next entry's header, would unpack the same bytes many times (a 100 kB archive
// giving gigabytes). Here only what the directory says is compared, with the smallest local
// header; openEntry checks the exact data range. Data that runs past the directory is left
// to openEntry, which reports it as such. Returns the local headers' offsets, ascending.
Result<std::vector<std::uint64_t>> separateHeaders(std::string_view path,
                                                   const std::vector<ZipEntry>& entries,
                                                   std::uint64_t directoryStart) {
  // Pointers are sorted instead of the entries, which keep the directory's order for the caller.
  std::vector<const ZipEntry*> byOffset;
  byOffset.reserve(entries.size());
  for (const ZipEntry& e : entries) byOffset.push_back(&e);
  std::ranges::stable_sort(byOffset, {}, &ZipEntry::headerOffset);
  std::vector<std::uint64_t> offsets;
  offsets.reserve(entries.size());
  for (std::size_t i = 0; i < byOffset.size(); ++i) {
    const ZipEntry& e = *byOffset[i];
    offsets.push_back(e.headerOffset);
    // The last entry has no follower; openEntry holds its data to the start of the directory.
    if (i + 1 == byOffset.size()) break;
    const std::uint64_t next = byOffset[i + 1]->headerOffset;
    const bool sameHeader = next == e.headerOffset;
    // Each test makes the subtraction in the next one valid. With headers at 0 and 100, a
    // compressed size of 70 passes, since 0 + 30 + 70 = 100 just touches the next header; 71 is
    // refused.
    const bool fits = e.headerOffset <= directoryStart &&
                      directoryStart - e.headerOffset >= zip::kLocalHeaderSize &&
                      e.compressedSize <= directoryStart - e.headerOffset - zip::kLocalHeaderSize;
    if (sameHeader ||
        (fits && e.headerOffset + zip::kLocalHeaderSize + e.compressedSize > next)) {
      return damagedArchive(path, format("las entradas %s y %s se solapan", e.name,
                                         byOffset[i + 1]->name));
    }
  }
  return offsets;
}

// The sum of the declared sizes, stopping at the first that passes `limit`.
bool unpacksWithin(const std::vector<ZipEntry>& entries, std::uint64_t limit) {
  std::uint64_t total = 0;
  for (const ZipEntry& e : entries) {
    // The total never exceeds the limit, so this subtraction cannot wrap, while adding first
    // could. With a limit of 100 and sizes 60 and 50, the second is refused because 50 > 40.
    if (e.size > limit - total) return false;
    total += e.size;
  }
  return true;
}

bool sameHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && equalFold(a, b);
}

// The archive as it is now, open so that nobody can change it, with the digest it must have.
Result<File> openChecked(std::string_view path, std::string_view sha256) {
  // With no digest given there is nothing to compare, so the file is neither hashed nor opened
  // through openReadLocked.
  if (sha256.empty()) return File::openRead(path);
  auto file = File::openReadLocked(path);
  if (!file) return std::unexpected(file.error());
  auto hash = Sha256::create();
  if (!hash) return std::unexpected(hash.error());
  if (auto read = readChunks(*file, [&](std::string_view bytes) { return hash->add(bytes); });
      !read) {
    return std::unexpected(read.error());
  }
  auto digest = hash->finishHex();
  if (!digest) return std::unexpected(digest.error());
  if (!sameHex(*digest, sha256)) return fail(format("SHA-256 no coincide: %s", *digest));
  // Returns the very file that was hashed rather than opening the path again, so the bytes parsed
  // later come from the file whose digest matched.
  return file;
}

}  // namespace

// A trailing slash decides for any creator. Otherwise the creator's high byte tells where to look:
// the DOS attributes are in the low bits, the Unix mode in the upper 16. For instance 0x41ED0000
// gives mode 040755, whose type bits are 040000, a directory.
bool ZipEntry::isDirectory() const {
  if (name.ends_with('/')) return true;
  switch (creator >> 8) {
    case zip::kHostFat:
    case zip::kHostNtfs:
    case zip::kHostVfat:
      return (externalAttributes & zip::kDosDirectory) != 0;
    case zip::kHostUnix:
    case zip::kHostMacOsX:
      return ((externalAttributes >> 16) & zip::kUnixTypeMask) == zip::kUnixDirectory;
    default:
      return false;
  }
}

// Only the DOS attribute counts; an entry made on Unix is never reported as read-only, whatever
// its mode.
bool ZipEntry::readOnly() const {
  const int host = creator >> 8;
  const bool dosAttributes =
      host == zip::kHostFat || host == zip::kHostNtfs || host == zip::kHostVfat;
  return dosAttributes && (externalAttributes & zip::kDosReadOnly) != 0;
}

Result<ZipReader> ZipReader::open(std::string_view path, const ZipChecks& checks) {
  auto file = openChecked(path, checks.sha256);
  if (!file) return std::unexpected(file.error());
  auto fileSize = file->size();
  if (!fileSize) return std::unexpected(fileSize.error());
  auto end = findDirectoryEnd(*file, *fileSize);
  if (!end) return std::unexpected(end.error());
  // The offset is checked first so that the subtraction cannot wrap, which also keeps offset +
  // size below from overflowing. The bound on the count protects the reserve() that follows from a
  // false figure: a directory of 46,000 bytes can hold at most 1,000 records.
  if (end->offset > end->recordStart || end->size > end->recordStart - end->offset ||
      end->count > end->size / zip::kCentralHeaderSize) {
    return damagedArchive(path, "el directorio central está dañado");
  }

  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(end->count));
  DirectoryCursor cursor(*file, end->offset, end->offset + end->size);
  // The directory's size drives the loop, not the count, so the records have to fill it exactly; a
  // leftover piece fails as a damaged record.
  while (!cursor.atEnd()) {
    auto entry = readCentralHeader(*file, cursor);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  // A classic end record counts modulo 65,536 when its writer overflowed the field.
  const bool countMatches =
      end->zip64 ? entries.size() == end->count : (entries.size() & 0xFFFF) == end->count;
  // In a classic archive, 65,537 entries match a stored count of 1.
  if (!countMatches) return damagedArchive(path, "el número de entradas no coincide");
  auto offsets = separateHeaders(path, entries, end->offset);
  if (!offsets) return std::unexpected(offsets.error());
  // The sizes are only declared here, but they bind later: produced() refuses content that goes
  // beyond its entry's size.
  if (!unpacksWithin(entries, checks.maxUnpackedSize)) {
    return fail(format("ZIP demasiado grande: descomprimido ocuparía más de %s MB",
                       megabytesRoundedUp(checks.maxUnpackedSize)));
  }
  return ZipReader(std::move(*file), end->offset, std::move(entries), std::move(*offsets));
}

// Finds the first header strictly after this one, which needs the offsets ascending, as
// separateHeaders returns them. With headers at 0, 100 and 250, the limit for 100 is 250, and for
// 250 it is the start of the directory.
std::uint64_t ZipReader::dataLimit(std::uint64_t headerOffset) const {
  const auto next = std::ranges::upper_bound(headerOffsets_, headerOffset);
  return next == headerOffsets_.end() ? directoryStart_ : *next;
}

Result<ZipEntryReader> ZipReader::openEntry(const ZipEntry& entry) const {
  const auto entryError = [&](std::string_view what) {
    return fail(format("leer %s del ZIP %s: %s", entry.name, file_.path(), what));
  };
  if (entry.flags & zip::kFlagEncrypted) return entryError("las entradas cifradas no se admiten");
  if (entry.method != zip::kMethodStored && entry.method != zip::kMethodDeflate) {
    return entryError(format("el método de compresión %d no se admite", entry.method));
  }
  // The order matters: the second test subtracts, which the first makes valid.
  if (entry.headerOffset > directoryStart_ ||
      directoryStart_ - entry.headerOffset < zip::kLocalHeaderSize) {
    return entryError("la cabecera local está fuera del archivo");
  }
  auto header = readExactly(file_, entry.headerOffset, zip::kLocalHeaderSize);
  if (!header) return std::unexpected(header.error());
  zip::RecordReader r(*header);
  if (r.u32() != zip::kLocalHeaderSignature) return entryError("la cabecera local está dañada");
  // Passes over the local copies of the method, sizes and CRC, up to the two lengths at byte 26.
  // The reader works with the central directory's values.
  r.skip(22);
  // The local name and extra field may differ in length from the central ones, so only these
  // lengths tell where the data begins. A header at 100 with lengths 8 and 4 puts it at 100 + 30 +
  // 12 = 142.
  const std::uint64_t dataStart = entry.headerOffset + zip::kLocalHeaderSize + r.u16() + r.u16();
  if (dataStart > directoryStart_ || entry.compressedSize > directoryStart_ - dataStart) {
    return entryError("los datos están fuera del archivo");
  }
  // Now that the exact start is known, the overlap check is repeated; separateHeaders could only
  // allow for the 30 fixed bytes.
  const std::uint64_t limit = dataLimit(entry.headerOffset);
  if (dataStart > limit || entry.compressedSize > limit - dataStart) {
    return entryError("los datos se solapan con la entrada siguiente");
  }
  // The entry's fields are copied, but the file is kept by pointer and must outlive the reader, at
  // the same address.
  return ZipEntryReader(file_, entry, dataStart);
}

// Lives on the heap because zlib's state points back to its z_stream: moving a ZipEntryReader
// hands over the pointer and leaves the stream where it is.
struct ZipEntryReader::Inflater {
  z_stream stream{};
  bool ready = false;
  std::vector<char> input = std::vector<char>(kInputBufferSize);
  // Negative window bits select raw Deflate, without zlib's header and checksum, which is what ZIP
  // stores. A failure is only remembered here; readDeflated reports it.
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

ZipEntryReader::ZipEntryReader(const File& file, const ZipEntry& entry, std::uint64_t dataStart)
    : file_(&file),
      name_(entry.name),
      method_(entry.method),
      expectedCrc_(entry.crc),
      expectedSize_(entry.size),
      position_(dataStart),
      remaining_(entry.compressedSize) {
  // Stored entries have no inflater, so readDeflated and refill may only run for Deflate.
  if (method_ == zip::kMethodDeflate) inflater_ = std::make_unique<Inflater>();
}

// The moves and the destructor are defined here because destroying the inflater needs its complete
// type.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::unexpected<Error> ZipEntryReader::damaged(std::string_view what) const {
  return fail(format("leer %s del ZIP %s: %s", name_, file_->path(), what));
}

// For a buffer that is not empty, 0 means that the end was reached and verified. A caller that
// stops once it has the expected number of bytes skips the CRC check, which runs only on the call
// that has nothing more to give.
Result<std::size_t> ZipEntryReader::read(std::span<char> buffer) {
  if (ended_ || buffer.empty()) return 0;
  return method_ == zip::kMethodStored ? readStored(buffer) : readDeflated(buffer);
}

Result<std::size_t> ZipEntryReader::readStored(std::span<char> buffer) {
  if (remaining_ == 0) {
    if (auto checked = checkEnd(); !checked) return std::unexpected(checked.error());
    return 0;
  }
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  auto got = file_->readAt(position_, buffer.first(wanted));
  if (!got) return std::unexpected(got.error());
  if (*got != wanted) return damaged("el archivo está incompleto");
  position_ += wanted;
  remaining_ -= wanted;
  return produced(buffer.first(wanted));
}

// Overwrites the whole input buffer, so it may only be called once zlib has consumed all of it.
Status ZipEntryReader::refill() {
  z_stream& z = inflater_->stream;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(inflater_->input.size(), remaining_));
  auto got = file_->readAt(position_, {inflater_->input.data(), wanted});
  if (!got) return std::unexpected(got.error());
  if (*got != wanted) return damaged("el archivo está incompleto");
  position_ += wanted;
  remaining_ -= wanted;
  z.next_in = reinterpret_cast<Bytef*>(inflater_->input.data());
  z.avail_in = static_cast<uInt>(wanted);
  return {};
}

Result<std::size_t> ZipEntryReader::readDeflated(std::span<char> buffer) {
  if (!inflater_->ready) return damaged("zlib no se inició");
  z_stream& z = inflater_->stream;
  for (;;) {
    if (z.avail_in == 0 && remaining_ > 0) {
      if (auto filled = refill(); !filled) return std::unexpected(filled.error());
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    // zlib counts output in a uInt; a larger buffer is simply filled in part, and the next call
    // goes on from there.
    z.avail_out =
        static_cast<uInt>(std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
    const uInt outBefore = z.avail_out;
    const uInt inBefore = z.avail_in;
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t count = outBefore - z.avail_out;
    if (status == Z_STREAM_END) {
      // Whatever came before the end is returned first; the next call checks the end.
      if (count > 0) return produced(buffer.first(count));
      if (auto checked = checkEnd(); !checked) return std::unexpected(checked.error());
      return 0;
    }
    // Z_BUF_ERROR only says that no progress was possible this time, so it is left to the checks
    // below. Anything else, a request for a preset dictionary included, is damage.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return damaged("los datos comprimidos están dañados");
    }
    if (count > 0) return produced(buffer.first(count));
    // No output and no input taken: with nothing left to read the data ends too early;
    // otherwise zlib cannot go on, and asking again would never end.
    if (z.avail_in == inBefore) {
      return damaged(remaining_ == 0 ? "los datos comprimidos terminan antes de tiempo"
                                     : "los datos comprimidos están dañados");
    }
  }
}

Result<std::size_t> ZipEntryReader::produced(std::span<const char> bytes) {
  size_ += bytes.size();
  // Checked on every piece, so excess bytes are never reported to the caller as content, and a
  // stream that expands far beyond its declared size stops within one buffer.
  if (size_ > expectedSize_) return damaged("el contenido es más largo que su tamaño declarado");
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  return bytes.size();
}

Status ZipEntryReader::checkEnd() {
  // Content that is too long has already failed in produced(), so a difference here means too
  // short. It is tested before the CRC, which would differ as well and say less.
  if (size_ != expectedSize_) return damaged("el contenido es más corto que su tamaño declarado");
  if (crc_ != expectedCrc_) return damaged("la suma de comprobación CRC-32 no coincide");
  // Set only after both checks pass: once one has failed, another read() comes back here and fails
  // again instead of returning 0.
  ended_ = true;
  return {};
}

}  // namespace qd
