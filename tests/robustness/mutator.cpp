/*
 * Damages ZIP archives and short texts at random, and reports which input was at work when the
 * code under test crashes or hangs. damageZip and damageText each clear described_, apply one to
 * three damages on top of each other, and let every damage add its own note to it. The random
 * picks rely on below(n) returning a value under n. CrashReport prints the case last given to
 * setCase when an exception goes unhandled, while withWatchdog ends the process when a case runs
 * too long.
 */
#include "tests/robustness/mutator.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "common/base/text.h"

namespace qd::test {
namespace {

// A field of a ZIP record: where it lies after the record's signature, and how wide it is.
struct Field {
  std::string_view signature;
  // Counted from the first byte of the signature, not from its end: the local flags at 6 come
  // after the four signature bytes and two more.
  std::size_t offset;
  // In bytes: 2, 4 or 8.
  int width;
  const char* name;
};

// lieInRecord draws a row evenly, so the central header with its 11 rows is hit more often than
// the local one with 7.
constexpr std::array<Field, 29> kFields = {{
    {"PK\x03\x04", 6, 2, "local flags"},
    {"PK\x03\x04", 8, 2, "local method"},
    {"PK\x03\x04", 14, 4, "local crc"},
    {"PK\x03\x04", 18, 4, "local compressed size"},
    {"PK\x03\x04", 22, 4, "local size"},
    {"PK\x03\x04", 26, 2, "local name length"},
    {"PK\x03\x04", 28, 2, "local extra length"},
    {"PK\x01\x02", 4, 2, "central creator"},
    {"PK\x01\x02", 8, 2, "central flags"},
    {"PK\x01\x02", 10, 2, "central method"},
    {"PK\x01\x02", 16, 4, "central crc"},
    {"PK\x01\x02", 20, 4, "central compressed size"},
    {"PK\x01\x02", 24, 4, "central size"},
    {"PK\x01\x02", 28, 2, "central name length"},
    {"PK\x01\x02", 30, 2, "central extra length"},
    {"PK\x01\x02", 32, 2, "central comment length"},
    {"PK\x01\x02", 38, 4, "central attributes"},
    {"PK\x01\x02", 42, 4, "central header offset"},
    {"PK\x05\x06", 8, 2, "end entries on disk"},
    {"PK\x05\x06", 10, 2, "end entries"},
    {"PK\x05\x06", 12, 4, "end directory size"},
    {"PK\x05\x06", 16, 4, "end directory offset"},
    {"PK\x05\x06", 20, 2, "end comment length"},
    {"PK\x06\x06", 4, 8, "zip64 end record size"},
    {"PK\x06\x06", 32, 8, "zip64 end entries"},
    {"PK\x06\x06", 40, 8, "zip64 end directory size"},
    {"PK\x06\x06", 48, 8, "zip64 end directory offset"},
    {"PK\x06\x07", 8, 8, "zip64 locator offset"},
    {"\x01\x00", 4, 8, "zip64 extra value"},
}};

// Reads little-endian, from the highest byte down: the bytes 34 12 give 0x12, then 0x1234. The
// cast to unsigned char keeps a byte such as 0xFF from filling the higher bits with its sign. The
// caller must check that the field lies within bytes.
std::uint64_t getField(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The inverse of getField: lowest byte first, with bits above the width dropped and the length of
// bytes unchanged.
void putField(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Every place where `signature` occurs in `bytes`.
std::vector<std::size_t> occurrences(const std::string& bytes, std::string_view signature) {
  std::vector<std::size_t> found;
  // Moves on by one byte, so overlapping matches are found too.
  for (std::size_t at = bytes.find(signature); at != std::string::npos;
       at = bytes.find(signature, at + 1)) {
    found.push_back(at);
  }
  return found;
}

std::mutex crashMutex;
std::string currentCase;

// What handled a crash before the report: the test program's own end of a crashed test.
LPTOP_LEVEL_EXCEPTION_FILTER crashHandledBefore = nullptr;

LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  const std::string text = format("mutation case crashed (exception %d): %s\n",
                                  exception->ExceptionRecord->ExceptionCode, currentCase);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Passes the crash on, so that the earlier filter, or Windows' usual handling if there was none,
  // still runs after the report.
  return crashHandledBefore != nullptr ? crashHandledBefore(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// An empty variable counts as unset; text that does not start with a number gives 0, not the
// fallback.
int envNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

}  // namespace

int mutationCount(int ciDefault) { return envNumber("QD_MUTATIONS", ciDefault); }

// Without the variable the seed is fixed, so that runs start alike. The value is read as decimal.
std::uint64_t mutationSeed() {
  const char* value = std::getenv("QD_MUTATION_SEED");
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : 20261217;
}

void Mutator::note(std::string_view what) {
  if (!described_.empty()) described_ += "; ";
  described_ += what;
}

void Mutator::flipBits(std::string& bytes) {
  // An empty string has no position to draw.
  if (bytes.empty()) return;
  const std::uint64_t count = 1 + below(8);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = below(bytes.size());
    // The same bit may be drawn twice, which restores it, though both flips are noted.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
    note(format("bit flipped at %d", at));
  }
}

void Mutator::truncate(std::string& bytes) {
  // The + 1 allows both extremes, keeping nothing and keeping everything, and makes an empty input
  // valid.
  const std::size_t keep = below(bytes.size() + 1);
  note(format("truncated to %d of %d bytes", keep, bytes.size()));
  bytes.resize(keep);
}

void Mutator::insertBytes(std::string& bytes, std::string_view pool) {
  const std::size_t at = below(bytes.size() + 1);
  std::string inserted;
  const std::uint64_t count = 1 + below(6);
  for (std::uint64_t i = 0; i < count; ++i) {
    // With an empty pool any byte value can be drawn; otherwise only characters of the pool.
    inserted += pool.empty() ? static_cast<char>(below(256)) : pool[below(pool.size())];
  }
  bytes.insert(at, inserted);
  note(format("%d bytes inserted at %d", inserted.size(), at));
}

void Mutator::removeBytes(std::string& bytes) {
  if (bytes.empty()) return;
  const std::size_t at = below(bytes.size());
  // Limited to what is left: with 10 bytes and at = 7, between 1 and 3 are removed.
  const std::size_t count = 1 + below(std::min<std::size_t>(64, bytes.size() - at));
  bytes.erase(at, count);
  note(format("%d bytes removed at %d", count, at));
}

std::uint64_t Mutator::interestingValue(std::uint64_t original, std::uint64_t fileSize, int width) {
  // The largest value the field can hold, 65535 for two bytes. Eight bytes are handled apart
  // because shifting a 64-bit value by 64 is undefined.
  const std::uint64_t all = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
  switch (below(9)) {
    case 0: return 0;
    case 1: return all;             // the ZIP64 marker, or the largest value
    case 2: return all - 1;
    case 3: return (original + 1) & all;
    // The mask makes this wrap: an original of 0 becomes the largest value.
    case 4: return (original - 1) & all;
    case 5: return fileSize & all;  // just past the end
    // Between 1 byte and 1 MiB past the end, though the mask can wrap it to a small number in a
    // narrow field.
    case 6: return (fileSize + 1 + below(1 << 20)) & all;
    case 7: return (original * 2 + 1) & all;
    default: return random_() & all;
  }
}

void Mutator::lieInRecord(std::string& bytes) {
  const Field& field = kFields[below(kFields.size())];
  const auto places = occurrences(bytes, field.signature);
  // An archive without this kind of record, such as one with no ZIP64 part, still gets damaged.
  if (places.empty()) return flipBits(bytes);
  const std::size_t at = places[below(places.size())] + field.offset;
  // An earlier truncation may have cut the record before this field; getField and putField do not
  // check the range themselves.
  if (at + field.width > bytes.size()) return truncate(bytes);
  const std::uint64_t original = getField(bytes, at, field.width);
  const std::uint64_t lie = interestingValue(original, bytes.size(), field.width);
  putField(bytes, at, field.width, lie);
  note(format("%s at %d: %d -> %d", field.name, at, original, lie));
}

// A name that leaves the destination, written over the start of a stored name in a local or
// central header (the records stay the same length).
void Mutator::climbingName(std::string& bytes) {
  static constexpr std::array<std::string_view, 4> kClimbs = {"../", "..\\", "../../", "..\\..\\"};
  const bool central = below(2) == 0;
  // One call changes one header only, so the local and central names of an entry can come to
  // disagree.
  const auto places = occurrences(bytes, central ? "PK\x01\x02" : "PK\x03\x04");
  if (places.empty()) return flipBits(bytes);
  const std::size_t header = places[below(places.size())];
  // The fixed parts of the central and local headers are 46 and 30 bytes long, and the name
  // follows directly.
  const std::size_t nameAt = header + (central ? 46 : 30);
  const std::string_view climb = kClimbs[below(kClimbs.size())];
  // Checks the end of the file, not of the name: a climb longer than the stored name runs on into
  // the bytes after it.
  if (nameAt + climb.size() > bytes.size()) return truncate(bytes);
  bytes.replace(nameAt, climb.size(), climb);
  note(format("name at %d begins with %s", nameAt, climb));
}

std::string Mutator::damageZip(std::string bytes) {
  described_.clear();
  const std::uint64_t damages = 1 + below(3);
  for (std::uint64_t i = 0; i < damages; ++i) {
    // Out of ten draws, four lie in a record field, two flip bits, and the other four kinds get
    // one each.
    switch (below(10)) {
      case 0: truncate(bytes); break;
      case 1: case 2: flipBits(bytes); break;
      case 3: insertBytes(bytes, ""); break;
      case 4: removeBytes(bytes); break;
      case 5: climbingName(bytes); break;
      default: lieInRecord(bytes); break;
    }
  }
  return bytes;
}

std::string Mutator::damageText(std::string text) {
  described_.clear();
  // Bytes that parsers of short texts trip over, one or a few at a time; the last two are
  // the UTF-8 forms of a no-break space and an ideographic space.
  static constexpr std::array<std::string_view, 16> kPieces = {
      std::string_view("\0", 1), "\r", "\n", "\r\n", "\"", "\\", "/", "..", ":", " ", "\t",
      "-", "9", "\xC2\xA0", "\xE3\x80\x80", "\xFF"};
  const std::uint64_t damages = 1 + below(3);
  for (std::uint64_t i = 0; i < damages; ++i) {
    // Two draws in five insert a piece; the other three kinds get one each.
    switch (below(5)) {
      case 0: flipBits(text); break;
      case 1: truncate(text); break;
      case 2: removeBytes(text); break;
      default: {
        const std::string_view piece = kPieces[below(kPieces.size())];
        const std::size_t at = below(text.size() + 1);
        text.insert(at, piece);
        note(format("inserted %d bytes at %d", piece.size(), at));
      }
    }
  }
  return text;
}

// The earlier filter is kept in a global, so only one CrashReport may live at a time: a second
// would save reportCrash as its own predecessor, and a crash would make it call itself without
// end.
CrashReport::CrashReport() { crashHandledBefore = SetUnhandledExceptionFilter(reportCrash); }
CrashReport::~CrashReport() { SetUnhandledExceptionFilter(std::exchange(crashHandledBefore, nullptr)); }

void CrashReport::setCase(std::string description) {
  const std::lock_guard lock(crashMutex);
  currentCase = std::move(description);
}

// Runs work on the calling thread while a second thread watches the clock. work must not throw,
// since leaving with the watchdog unjoined terminates the process.
void withWatchdog(unsigned limitMs, const std::string& description, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers work that ends before the wait begins, when the notification would be
    // missed, and wakeups without cause.
    if (!finished.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return done; })) {
      const std::string text = format("mutation case hung for %d ms: %s\n", limitMs, description);
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      // A hung thread cannot be made to return, so the whole process ends, with the case already
      // written out.
      ExitProcess(3);
    }
  });
  work();
  {
    // Setting done under the lock keeps it from changing between the watchdog's check and its
    // sleep.
    const std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  // The watchdog uses this function's locals by reference, so it must end before they do.
  watchdog.join();
}

}  // namespace qd::test
