// Progress of long work (a download, an archive, a tree written to disk) and how it reaches
// the desktop's progress window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/progress_fn.h"
#include "common/desktop/desktop.h"

namespace qd {

// How long work runs before its progress is shown: quick work never flashes a window.
inline constexpr std::uint64_t kProgressDelayMs = 1000;

// Reports one piece of work to `desktop`, with the text that `describe` makes of its figures.
// Nothing is shown until the work has run for kProgressDelayMs since the report was made;
// from then on every update is shown, and the window closes when the report goes away.
class ProgressReport {
 public:
  using Describe = std::string (*)(std::uint64_t done, std::uint64_t total);
  ProgressReport(Desktop& desktop, const Clock& clock, Describe describe);
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport();

  void update(std::uint64_t done, std::uint64_t total);
  // update() as a callback; valid while the report lives.
  ProgressFn callback();

 private:
  Desktop& desktop_;
  const Clock& clock_;
  Describe describe_;
  std::uint64_t start_;
  bool shown_ = false;
};

// "<doing>… 57 de 212 archivos"
std::string filesProgressText(std::string_view doing, std::uint64_t done, std::uint64_t total);

// Numbers as Spanish (Mexico) writes them: "1,318" (thousands with a comma).
std::string groupThousands(std::uint64_t n);
// A byte count in megabytes (2^20 bytes, as Windows counts them), cut to one decimal written
// with a point: "12.3 MB". Cut rather than rounded, so that the count reaches the total only
// at the end.
std::string megabytes(std::uint64_t bytes);

}  // namespace qd
