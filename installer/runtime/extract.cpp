#include "installer/runtime/extract.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files/file.h"
#include "common/files/flush_queue.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/sync.h"
#include "common/zip/zip_reader.h"

namespace qd {
namespace {

// The read-ahead between the two threads; the pieces' buffers are used again.
constexpr std::size_t kPieceSize = kExtractPieceSize;
constexpr std::size_t kQueuedPieces = kExtractQueuedPieces;

// Compares whole path elements: "C:\php" holds "C:\php\x" but not "C:\php-old\x". Letter
// case counts, so a differently spelled path is refused even where Windows would accept it.
bool isInside(const std::string& cleanDest, const std::string& target) {
  // A root such as "C:\" already ends with its separator.
  const std::string base = cleanDest.ends_with('\\') ? cleanDest : cleanDest + '\\';
  return target == cleanDest || (target + '\\').starts_with(base);
}

// Reads its share of the archive's file entries (every `shares`-th, from the `share`-th on), in
// order, on a thread of its own: each one opened, inflated and checked, into a bounded queue of
// pieces, while the caller's thread creates and writes the files. Only the caller touches the
// disk, so what it leaves there on any failure is what one thread doing both would leave; the
// readers only ever read ahead.
class EntryPipe {
 public:
  struct Piece {
    std::string buffer;  // kPieceSize bytes, of which the first `size` hold the piece
    std::size_t size = 0;
    std::optional<Error> error;
    bool opened = true;  // false: the error is the entry's stream failing to open
    bool end = false;    // the entry's last piece (with its error, if any)
  };

  EntryPipe(const ZipReader& zip, std::size_t share, std::size_t shares)
      : zip_(zip), share_(share), shares_(shares), thread_([this] { run(); }) {}
  ~EntryPipe() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_all();
    thread_.join();
  }
  EntryPipe(const EntryPipe&) = delete;
  EntryPipe& operator=(const EntryPipe&) = delete;

  // The next piece of this pipe's next file entry, in central-directory order.
  Piece next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    space_.notify_one();
    return piece;
  }

  // Gives a piece's buffer back for a later piece: no fresh memory to clear for every piece.
  void recycle(std::string buffer) {
    if (buffer.size() != kPieceSize) return;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(buffer));
  }

 private:
  // False once the caller has stopped wanting pieces.
  bool put(Piece piece) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return stopping_ || queue_.size() < kQueuedPieces; });
    if (stopping_) return false;
    queue_.push_back(std::move(piece));
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  std::string spare() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::string buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
      }
    }
    return std::string(kPieceSize, '\0');
  }

  void run() {
    std::size_t index = 0;  // among the file entries
    for (const ZipEntry& entry : zip_.entries()) {
      if (entry.isDirectory() || index++ % shares_ != share_) continue;
      auto in = zip_.openEntry(entry);
      if (!in) {
        put({{}, 0, in.error(), false, true});
        return;  // the caller stops at this entry
      }
      for (;;) {
        std::string buffer = spare();
        auto got = in->read(buffer);
        if (!got) {
          put({{}, 0, got.error(), true, true});
          return;
        }
        const bool end = *got == 0;
        if (!put({std::move(buffer), *got, std::nullopt, true, end})) return;
        if (end) break;
      }
    }
  }

  const ZipReader& zip_;
  const std::size_t share_, shares_;
  Mutex mutex_;
  ConditionVariable ready_, space_;
  std::deque<Piece> queue_;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  std::thread thread_;
};

// One run's state between entries: the readers, which take the file entries in turn, and the
// folder that the last file went into, which needs no second creation when the next file goes
// there too, as most do.
class Extraction {
 public:
  explicit Extraction(const ZipReader& zip) {
    for (std::size_t share = 0; share < kExtractReaders; ++share) {
      pipes_.push_back(std::make_unique<EntryPipe>(zip, share, kExtractReaders));
    }
  }

  Status extract(const ZipEntry& entry, const std::string& target) {
    if (entry.isDirectory()) return createDirectories(target);
    // Everything else becomes a regular file, whatever its mode says.
    if (auto made = createParent(parentDir(target)); !made) return made;
    EntryPipe& pipe = *pipes_[files_++ % pipes_.size()];
    EntryPipe::Piece piece = pipe.next();
    if (!piece.opened) return std::unexpected(*piece.error);
    auto out = flushes_.create(target);
    if (!out) return std::unexpected(out.error());
    Status copied;
    for (std::uint64_t offset = 0;; piece = pipe.next()) {
      if (piece.error) {
        copied = std::unexpected(*piece.error);
        break;
      }
      const std::string_view bytes(piece.buffer.data(), piece.size);
      if (auto written = bytes.empty() ? Status{} : out->writeAt(offset, bytes); !written) {
        copied = written;
        break;
      }
      offset += bytes.size();
      const bool end = piece.end;
      pipe.recycle(std::move(piece.buffer));
      if (end) break;
    }
    if (!copied) {
      (void)out->close();
      return copied;
    }
    // A runtime is on the disk before a pointer names it: flushed while the next files are
    // written.
    return flushes_.add(std::move(*out));
  }

  // Waits until every file is on the disk; the first failure.
  Status finish() { return flushes_.finish(); }

 private:
  Status createParent(const std::string& dir) {
    if (dir == lastParent_) return {};
    auto made = createDirectories(dir);
    if (made) lastParent_ = dir;
    return made;
  }

  std::vector<std::unique_ptr<EntryPipe>> pipes_;
  std::size_t files_ = 0;  // file entries begun
  FlushQueue flushes_;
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
  return extraction.finish();
}

}  // namespace qd
