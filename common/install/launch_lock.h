// How a launch, the installer and the removal take the launch lock (holdLaunches) before they
// read or change anything: for as long as its holder lives, with a window saying why after a
// second, which the user may close to give the program up. A launch holds the lock for
// seconds; another installer or removal for as long as it works, and running beside it would
// mix two runs' versions and storage.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/desktop/desktop.h"
#include "common/files/file_lock.h"

namespace qd {

// What the installer's and the removal's window says meanwhile.
inline constexpr std::string_view kWaitingForOtherRunText =
    "Esperando a que termine otra instalación, desinstalación o apertura de Quilvéra Do…";

// The one answer of every program to a lock that cannot be had: it does nothing, and says why.
std::string lockUnavailableText(const Error& why);

// Held once it is free; nothing when the user closed the window first. Fails when the lock
// cannot be had at all (its file cannot be made or opened), where waiting would not help.
// `waiting` is called once, when the lock was not free at once.
Result<std::optional<FileLock>> waitForLaunchLock(std::string_view root, Desktop& desktop,
                                                  const Clock& clock, std::string_view waitingText,
                                                  const std::function<void()>& waiting = {});

}  // namespace qd
