#include "common/install/launch_lock.h"

#include <chrono>

#include "common/desktop/progress.h"
#include "common/install/server_record.h"

namespace qd {
namespace {

// How often the lock is tried again, and so whether the window was closed.
constexpr std::chrono::milliseconds kRetry{250};

}  // namespace

std::string lockUnavailableText(const Error& why) {
  return "No se pudo comprobar que no haya otra instalación, desinstalación o apertura de "
         "Quilvéra Do en curso. No se cambió nada.\n\n" +
         why.text;
}

Result<std::optional<FileLock>> waitForLaunchLock(std::string_view root, Desktop& desktop,
                                                  const Clock& clock, std::string_view waitingText,
                                                  const std::function<void()>& waiting) {
  const std::uint64_t start = clock.ticksMs();
  bool tried = false, shown = false;
  // No time limit: a holder that dies lets the lock go, and one that lives is working on the
  // very files this program would read or change. The user may give up instead.
  for (;;) {
    auto lock = holdLaunches(root, tried ? kRetry : std::chrono::milliseconds(0));
    // A window closed while the lock was being tried is the user's answer too, however soon
    // the lock came after it.
    const bool closed = shown && desktop.progressDismissed();
    if (closed || !lock || lock->held()) {
      if (shown) desktop.endProgress();
      if (closed) return std::nullopt;
      if (!lock) return std::unexpected(lock.error());
      return std::optional<FileLock>(std::move(*lock));
    }
    if (!tried && waiting) waiting();
    tried = true;
    // Said again at every try, as any progress is: the window stays up to date.
    if (shown || clock.ticksMs() - start >= kProgressDelayMs) {
      shown = true;
      desktop.closableProgress(waitingText);
    }
  }
}

}  // namespace qd
