// The launcher executable and the application icon in the install root, where the shortcuts
// and the run's final start point.
#pragma once

#include <string>
#include <string_view>

#include "common/embedded.h"
#include "common/error.h"

namespace qd::installer {

inline constexpr std::string_view kLauncherFile = "Quilvera Do.exe";
inline constexpr std::string_view kIconFile = "Quilvera Do.ico";

// "Quilvera Do v<version>.ico", the icon copy that the current shortcuts name.
std::string versionedIconFile();

// The launcher executable compiled into the installer.
EmbeddedFile launcherImage();

// Replaces the launcher in `root` with `image`, then copies the icon of the application
// directory `appDir` to both icon names. A damaged image is refused with nothing written.
Status installLauncher(std::string_view root, std::string_view appDir, const EmbeddedFile& image);
Status installLauncher(std::string_view root, std::string_view appDir);

}  // namespace qd::installer
