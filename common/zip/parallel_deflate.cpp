#include "common/zip/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/base/sync.h"

namespace qd {
namespace {

constexpr std::size_t kWindowSize = 32 * 1024;
constexpr unsigned kMaxWorkers = 8;

// Whether `input` repeats, within Deflate's reach of 32 KiB, a run of 63 bytes or more of
// itself or of the `dictionary` before it. Every 32-byte window that starts at a multiple of 32
// is remembered, and every window of `input` is looked up with a rolling hash: any repeat that
// long holds a remembered window.
bool hasLongRepeats(std::string_view dictionary, std::string_view input) {
  constexpr std::size_t kWindow = 32;
  constexpr std::uint32_t kBase = 0x01000193;
  std::string data;
  data.reserve(dictionary.size() + input.size());
  data.append(dictionary).append(input);
  if (data.size() < 2 * kWindow) return false;
  std::uint32_t drop = 1;  // kBase to the power kWindow, for the byte leaving the window
  for (std::size_t i = 0; i < kWindow; ++i) drop *= kBase;
  std::vector<std::uint32_t> anchors(1 << 14, UINT32_MAX);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::uint32_t hash = 0;
  for (std::size_t end = 0; end < data.size(); ++end) {
    hash = hash * kBase + byte(end) + 1;
    if (end >= kWindow) hash -= drop * (byte(end - kWindow) + 1);
    if (end + 1 < kWindow) continue;
    const std::size_t start = end + 1 - kWindow;
    std::uint32_t& slot = anchors[(hash ^ hash >> 15) & (anchors.size() - 1)];
    if (start >= dictionary.size() && slot != UINT32_MAX && start - slot <= 32 * 1024 &&
        data.compare(slot, kWindow, data, start, kWindow) == 0) {
      return true;
    }
    if (start % kWindow == 0) slot = static_cast<std::uint32_t>(start);
  }
  return false;
}

// Whether Deflate cannot shrink `input`: its bytes are spread so evenly (an order-0 entropy
// above 7.9 bits a byte, as compressed or encrypted data has) that even the best Huffman code
// would save at most about 1 %, and no long run repeats for a match to take.
bool looksIncompressible(std::string_view dictionary, std::string_view input) {
  if (input.size() < 512) return false;  // too few bytes to judge; small anyway
  std::array<std::uint32_t, 256> counts{};
  for (const char c : input) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(input.size());
  double bits = 0;
  for (const std::uint32_t count : counts) {
    if (count != 0) bits -= count * std::log2(count / n);
  }
  return bits >= 7.9 * n && !hasLongRepeats(dictionary, input);
}

// `input` as stored blocks (at most 65,535 bytes each), starting and ending on a byte
// boundary as every block here does; the last one ends the stream when `last`.
void appendStored(std::string_view input, bool last, std::string& out) {
  do {
    const std::size_t n = std::min<std::size_t>(input.size(), 0xFFFF);
    const bool final = last && n == input.size();
    out.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00, then padding to the byte
    for (const unsigned v : {static_cast<unsigned>(n), static_cast<unsigned>(~n & 0xFFFF)}) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>(v >> 8));
    }
    out.append(input.substr(0, n));
    input.remove_prefix(n);
  } while (!input.empty());
}

// zlib's default level follows each position's chain of earlier matches 128 deep. Half that
// depth keeps its lazy matching and costs about a third less processor time, for output about
// 1 % larger (on generated records like the backups' database pages and invoices: 1.0 % and
// 2.7 %; a backup of them is 0.35 % larger than Info-ZIP's at its default level, and takes half
// its time). The other three are the default level's own.
constexpr int kGoodLength = 8, kMaxLazy = 16, kNiceLength = 128, kMaxChain = 64;

std::size_t storedSize(std::size_t n) { return n + 5 * std::max<std::size_t>(1, (n + 0xFFFE) / 0xFFFF); }

// One z_stream for a thread's whole life, reset for every block.
class BlockCompressor {
 public:
  BlockCompressor() {
    ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~BlockCompressor() {
    if (ready_) deflateEnd(&z_);
  }
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // False when zlib fails, which it does only when it could not start.
  bool compress(std::string_view dictionary, std::string_view input, bool last, std::string& out) {
    out.clear();
    if (looksIncompressible(dictionary, input)) {
      appendStored(input, last, out);
      return true;
    }
    if (!deflateWith(dictionary, input, last, out)) return false;
    // Deflate made it larger: stored is never worse.
    if (!input.empty() && out.size() > storedSize(input.size())) {
      out.clear();
      appendStored(input, last, out);
    }
    return true;
  }

 private:
  bool deflateWith(std::string_view dictionary, std::string_view input, bool last,
                   std::string& out) {
    if (!ready_ || deflateReset(&z_) != Z_OK) return false;
    // A reset puts the level's own search parameters back.
    if (deflateTune(&z_, kGoodLength, kMaxLazy, kNiceLength, kMaxChain) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
      return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    out.resize(input.size() + input.size() / 8 + 64);
    std::size_t used = 0;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z_.avail_out = static_cast<uInt>(out.size() - used);
      const int status = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = out.size() - z_.avail_out;
      if (status == Z_STREAM_ERROR) return false;
      // A sync flush is complete when zlib leaves output space unused.
      if (last ? status == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
  }

  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

struct ParallelDeflate::Job {
  std::string input;
  std::string dictionary;
  bool last = false;
  std::string output;
  bool ok = false;
  bool done = false;  // guarded by the pool's mutex while the job is in the pool
};

struct ParallelDeflate::InlineCompressor {
  BlockCompressor compressor;
};

class ParallelDeflate::Pool {
 public:
  explicit Pool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void post(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    work_.notify_one();
  }

  // Whether the job is done; with `wait`, first waits until it is.
  bool done(Job& job, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) finished_.wait(lock, [&] { return job.done; });
    return job.done;
  }

 private:
  void run() {
    BlockCompressor compressor;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string output;
      const bool ok = compressor.compress(job->dictionary, job->input, job->last, output);
      {
        std::lock_guard lock(mutex_);
        job->output = std::move(output);
        job->ok = ok;
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  Mutex mutex_;
  ConditionVariable work_;
  ConditionVariable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ParallelDeflate::ParallelDeflate(unsigned workers, Sink sink)
    : sink_(std::move(sink)),
      pool_(workers > 0 ? std::make_unique<Pool>(workers) : nullptr),
      inline_(std::make_unique<InlineCompressor>()) {}

ParallelDeflate::~ParallelDeflate() = default;

unsigned ParallelDeflate::defaultWorkers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors >= 2 ? std::min(processors, kMaxWorkers) : 0;
}

Status ParallelDeflate::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlockSize - block_.size());
    block_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (block_.size() == kBlockSize) {
      submit(false);
      if (auto drained = drain(false); !drained) return drained;
    }
  }
  return {};
}

Status ParallelDeflate::endStream() {
  submit(true);
  dictionary_.clear();
  return drain(false);
}

Status ParallelDeflate::mark(Marker marker) {
  pending_.push_back({nullptr, std::move(marker)});
  return drain(false);
}

Status ParallelDeflate::flush() { return drain(true); }

void ParallelDeflate::submit(bool last) {
  auto job = std::make_shared<Job>();
  job->input = std::move(block_);
  job->dictionary = dictionary_;
  job->last = last;
  block_ = std::string();
  block_.reserve(kBlockSize);
  // The next block is primed with the window of input before it.
  if (job->input.size() >= kWindowSize) {
    dictionary_.assign(job->input, job->input.size() - kWindowSize);
  } else {
    dictionary_ += job->input;
    if (dictionary_.size() > kWindowSize) dictionary_.erase(0, dictionary_.size() - kWindowSize);
  }
  ++pendingBlocks_;
  pendingInput_ += job->input.size();
  if (!pool_) {
    job->ok = inline_->compressor.compress(job->dictionary, job->input, job->last, job->output);
    job->done = true;
  } else {
    pool_->post(job);
  }
  pending_.push_back({std::move(job), nullptr});
}

Status ParallelDeflate::drain(bool all) {
  while (!pending_.empty()) {
    Item& item = pending_.front();
    if (item.job) {
      Job& job = *item.job;
      const bool wait =
          all || pendingBlocks_ > kMaxPendingBlocks || pendingInput_ > kMaxPendingInput;
      if (pool_ && !pool_->done(job, wait)) break;
      if (!job.ok) return fail("comprimir: zlib no pudo comprimir");
      if (auto taken = sink_(job.output); !taken) return taken;
      --pendingBlocks_;
      pendingInput_ -= job.input.size();
    } else if (auto marked = item.marker(); !marked) {
      return marked;
    }
    pending_.pop_front();
  }
  return {};
}

}  // namespace qd
