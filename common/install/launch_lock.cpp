#include "common/install/launch_lock.h"

#include <chrono>
#include <string>

#include "common/desktop/progress.h"
#include "common/install/server_record.h"

namespace qd {
namespace {

// How often the lock is tried again, and so the window updated.
constexpr std::chrono::milliseconds kRetry{250};

std::string waitingText(std::uint64_t, std::uint64_t) { return std::string(kWaitingForOtherRunText); }

}  // namespace

SessionLock waitForLaunchLock(std::string_view root, Desktop& desktop, const Clock& clock,
                              const std::function<void()>& waiting) {
  SessionLock first = holdLaunches(root, std::chrono::milliseconds(0));
  if (first.held() || !first.usable()) return first;
  if (waiting) waiting();
  ProgressReport shown(desktop, clock, &waitingText);
  // No time limit: a holder that dies leaves the lock free (abandoned), and one that lives is
  // working on the very files this run would read or change.
  for (;;) {
    SessionLock lock = holdLaunches(root, kRetry);
    if (lock.held() || !lock.usable()) return lock;
    shown.update(0, 0);
  }
}

}  // namespace qd
