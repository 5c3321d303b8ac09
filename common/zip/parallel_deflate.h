// Raw Deflate streams compressed in blocks on worker threads, as pigz does. Each block is
// compressed on its own, primed with the 32 KiB of input before it so that matches still reach
// back across the seam, and ended on a byte boundary by a sync flush; the last block ends the
// stream. A block that Deflate cannot shrink (data already compressed, such as PDF streams or
// photographs) is kept as stored blocks instead, which every reader takes, and is spotted
// before any Deflate effort is spent on it. Joined in order the pieces are one valid stream,
// and the bytes depend only on the input, never on the number of workers or their timing.
//
// Streams follow one another without waiting: while the workers compress one file's blocks,
// the caller reads the next file. Markers placed between the blocks run on the caller's
// thread when the output reaches them, in order (a ZIP writer writes its headers there).
// Memory is bounded: the caller waits once kMaxPendingBlocks blocks or kMaxPendingInput bytes
// of input are queued.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace qd {

class ParallelDeflate {
 public:
  // Receives the compressed stream in order, piece by piece.
  using Sink = std::function<Status(std::string_view)>;

  // Runs on the caller's thread when the output reaches it.
  using Marker = std::function<Status()>;

  static constexpr std::size_t kBlockSize = 512 * 1024;
  static constexpr std::size_t kMaxPendingBlocks = 64;
  static constexpr std::size_t kMaxPendingInput = 8 << 20;
  // The most memory the queue holds: the input of the blocks in it, each block's dictionary,
  // and their output, which is at most the input plus a little.
  static constexpr std::size_t kMemoryBound =
      kMaxPendingInput + kBlockSize +                                    // input
      (kMaxPendingBlocks + 1) * 32 * 1024 +                              // dictionaries
      (kMaxPendingInput + kBlockSize) / 8 * 9 + kMaxPendingBlocks * 64;  // output

  // With no workers every block is compressed on the calling thread. `sink` receives every
  // stream's compressed bytes, in order.
  ParallelDeflate(unsigned workers, Sink sink);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Takes more input for the current stream; hands every piece that is ready to the sink.
  Status write(std::string_view bytes);
  // Queues the rest of the current stream, with its end; the next write() starts a new one.
  Status endStream();
  // Queues `marker` after everything queued so far.
  Status mark(Marker marker);
  // Waits for everything queued and hands it over, markers run.
  Status flush();

  // One worker per processor (the caller's thread mostly reads and writes), none on a
  // single processor.
  static unsigned defaultWorkers();

 private:
  struct Job;
  class Pool;
  struct InlineCompressor;
  struct Item {
    std::shared_ptr<Job> job;  // or else
    Marker marker;
  };

  void submit(bool last);
  // Hands over what is ready at the front; with `all`, or while the queue is over its bounds,
  // waits for the front first.
  Status drain(bool all);

  Sink sink_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<InlineCompressor> inline_;
  std::string block_;         // input not yet submitted
  std::string dictionary_;    // the last 32 KiB of the stream's input submitted before it
  std::deque<Item> pending_;  // submitted, in output order
  std::size_t pendingBlocks_ = 0, pendingInput_ = 0;
};

}  // namespace qd
