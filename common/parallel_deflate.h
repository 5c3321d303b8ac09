// One raw Deflate stream compressed in blocks on worker threads, as pigz does. Each block is
// compressed on its own, primed with the 32 KiB of input before it so that matches still reach
// back across the seam, and ended on a byte boundary by a sync flush; the last block ends the
// stream. Joined in order the pieces are one valid stream, and the bytes depend only on the
// input, never on the number of workers or their timing.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qd {

class ParallelDeflate {
 public:
  // Receives the compressed stream in order, piece by piece.
  using Sink = std::function<Status(std::string_view)>;

  static constexpr std::size_t kBlockSize = 128 * 1024;

  // With no workers every block is compressed on the calling thread.
  explicit ParallelDeflate(unsigned workers);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Starts a new stream.
  void reset();
  // Takes more input; hands every piece that is ready, in order, to `sink`.
  Status write(std::string_view bytes, const Sink& sink);
  // Compresses the rest, ends the stream and hands everything left to `sink`.
  Status finish(const Sink& sink);

  // One worker per processor (the caller's thread mostly reads and writes), none on a
  // single processor.
  static unsigned defaultWorkers();

 private:
  struct Job;
  class Pool;
  struct InlineCompressor;

  void submit(bool last);
  Status drain(const Sink& sink, std::size_t keep);

  std::unique_ptr<Pool> pool_;
  std::unique_ptr<InlineCompressor> inline_;
  std::string block_;                         // input not yet submitted
  std::string dictionary_;                    // the last 32 KiB of the input submitted before it
  std::deque<std::shared_ptr<Job>> pending_;  // submitted, in stream order
  std::size_t maxPending_;
};

}  // namespace qd
