// How the installer and the removal take the launch lock (holdLaunches) before they read or
// change anything: for as long as its holder lives, as a launch waits, with the progress window
// saying why after a second. A launch holds it for seconds; another installer or removal for
// as long as it works, and running beside it would mix two runs' versions and storage.
#pragma once

#include <functional>
#include <string_view>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/process/process.h"

namespace qd {

// What the progress window says meanwhile.
inline constexpr std::string_view kWaitingForOtherRunText =
    "Esperando a que termine otra instalación, desinstalación o apertura de Quilvéra Do…";

// Held once it is free; not held only when the lock cannot be made at all (usable() false),
// where waiting would not help. `waiting` is called once when the lock was not free at once.
SessionLock waitForLaunchLock(std::string_view root, Desktop& desktop, const Clock& clock,
                              const std::function<void()>& waiting = {});

}  // namespace qd
