/*
 * Cuts the input into fixed-size blocks, compresses them on a pool of threads or on the caller's,
 * and passes the results on in input order. write fills a block; once it is full, submit wraps it
 * in a Job that goes to the pool's queue and to the pending list, and drain empties that list from
 * the front. Workers may finish in another order without affecting what reaches the sink. One
 * mutex guards the queue, the stop flag and the handover of results; the current block, the
 * dictionary and the pending list belong to the calling thread.
 */
#include "common/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qd {
namespace {

constexpr std::size_t kWindowSize = 32 * 1024;
constexpr unsigned kMaxWorkers = 8;

// One z_stream for a thread's whole life, reset for every block.
class BlockCompressor {
 public:
  BlockCompressor() {
    // Negative window bits select raw Deflate, without header or trailer, so that the pieces can
    // simply be joined.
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
    // The reset drops the previous block's history, so the output does not depend on which blocks
    // this thread compressed before.
    if (!ready_ || deflateReset(&z_) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
      return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    // A full block gets 131072 + 16384 + 64 = 147520 bytes; the loop doubles that if it runs out.
    out.resize(input.size() + input.size() / 8 + 64);
    std::size_t used = 0;
    for (;;) {
      // Recomputed on each pass, because growing `out` may move its buffer.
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

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

// The input fields are set before posting, and a worker reads them without the lock. Shared
// ownership lets it finish a job that reset has already dropped from the pending list.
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
      // Set under the lock, or a worker about to sleep could miss the wake-up and join would hang.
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
    // Any finished job wakes this, so the predicate checks for the one wanted. Once it is seen
    // done under the mutex, its output can be read without the lock.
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
        // Reached with an empty queue only when stopping: jobs still queued are compressed first.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string output;
      // Runs outside the lock, so that blocks are compressed in parallel.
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

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Bounds the memory held: with 4 workers, write waits once more than 8 blocks are pending.
ParallelDeflate::ParallelDeflate(unsigned workers)
    : pool_(workers > 0 ? std::make_unique<Pool>(workers) : nullptr),
      inline_(std::make_unique<InlineCompressor>()),
      maxPending_(2 * std::max(workers, 1u)) {}

ParallelDeflate::~ParallelDeflate() = default;

unsigned ParallelDeflate::defaultWorkers() {
  const unsigned processors = std::thread::hardware_concurrency();
  // An unknown processor count is reported as 0 and also gives no workers; 16 processors give 8.
  return processors >= 2 ? std::min(processors, kMaxWorkers) : 0;
}

void ParallelDeflate::reset() {
  block_.clear();
  dictionary_.clear();
  pending_.clear();
}

Status ParallelDeflate::write(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlockSize - block_.size());
    block_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (block_.size() == kBlockSize) {
      // Full blocks leave at once, so input of an exact multiple of the block size ends with an
      // empty last block, which still closes the stream.
      submit(false);
      if (auto drained = drain(sink, maxPending_); !drained) return drained;
    }
  }
  return {};
}

Status ParallelDeflate::finish(const Sink& sink) {
  submit(true);
  auto drained = drain(sink, 0);
  reset();
  return drained;
}

void ParallelDeflate::submit(bool last) {
  auto job = std::make_shared<Job>();
  job->input = std::move(block_);
  // Copied before the update below, which already includes this block's own input.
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
  // A stream of one block, the common small file, stays on this thread: no hand-over.
  if (!pool_ || (last && pending_.empty())) {
    job->ok = inline_->compressor.compress(job->dictionary, job->input, job->last, job->output);
    job->done = true;
  } else {
    pool_->post(job);
  }
  pending_.push_back(std::move(job));
}

// Hands over the finished pieces at the front, in order, waiting for them while more than
// `keep` are pending.
Status ParallelDeflate::drain(const Sink& sink, std::size_t keep) {
  while (!pending_.empty()) {
    Job& job = *pending_.front();
    const bool wait = pending_.size() > keep;
    if (pool_ && !pool_->done(job, wait)) break;
    if (!job.ok) return fail("comprimir: zlib no pudo comprimir");
    if (auto taken = sink(job.output); !taken) return taken;
    // Removed only after the sink has taken it, since `job` and the view passed to the sink refer
    // to it.
    pending_.pop_front();
  }
  return {};
}

}  // namespace qd
