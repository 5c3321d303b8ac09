/*
 * Holds back progress until the work has lasted long enough, then passes each update to the
 * desktop, and formats counts and sizes for display.
 */
#include "common/desktop/progress.h"

namespace qd {

ProgressReport::ProgressReport(Desktop& desktop, const Clock& clock, Describe describe)
    : desktop_(desktop), clock_(clock), describe_(describe), start_(clock.ticksMs()) {}

ProgressReport::~ProgressReport() {
  // A report that never showed anything leaves the desktop's window alone.
  if (shown_) desktop_.endProgress();
}

void ProgressReport::update(std::uint64_t done, std::uint64_t total) {
  // The delay is checked only here, so work that sends no update shows nothing however long it
  // runs.
  if (!shown_ && clock_.ticksMs() - start_ < kProgressDelayMs) return;
  shown_ = true;
  desktop_.progress(describe_(done, total), done, total);
}

ProgressFn ProgressReport::callback() {
  return [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
}

std::string filesProgressText(std::string_view doing, std::uint64_t done, std::uint64_t total) {
  return std::string(doing) + "… " + groupThousands(done) + " de " + groupThousands(total) +
         " archivos";
}

std::string groupThousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: in 1318, at i = 1, three
    // remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string megabytes(std::uint64_t bytes) {
  // Whole tenths, rounded down: 12,900,000 bytes give 123, written "12.3 MB".
  const std::uint64_t tenths = bytes * 10 / (1 << 20);
  return groupThousands(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace qd
