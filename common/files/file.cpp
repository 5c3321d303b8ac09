#include "common/files/file.h"

#include <memory>

namespace qd {

Status File::flushAndClose() {
  const Status flushed = flush();
  const Status closed = close();
  return flushed ? closed : flushed;
}

Status readChunks(const File& file, const std::function<Status(std::string_view)>& take) {
  constexpr size_t kChunk = 1 << 20;
  // One buffer per thread, kept for the thread's life and never cleared: a fresh megabyte for
  // every file cost more than reading a small file does (each new page is a fault to serve;
  // under Wine, 5 ms a megabyte). `take` must not call readChunks itself.
  thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (std::uint64_t at = 0;;) {
    auto got = file.readAt(at, {buffer.get(), kChunk});
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto taken = take({buffer.get(), *got}); !taken) return taken;
    at += *got;
    // readAt returns less than asked only at the end of the file: no read to learn it again.
    if (*got < kChunk) return {};
  }
}

}  // namespace qd
