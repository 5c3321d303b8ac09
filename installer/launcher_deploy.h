// The launcher executable and the application icon in the install root, where the shortcuts
// and the run's final start point.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/layout.h"

namespace qd::installer {

inline constexpr std::string_view kIconFile = "Quilvera Do.ico";

// "Quilvera Do v<version>.ico", the icon copy that the current shortcuts name.
std::string versionedIconFile();

struct LauncherImage {
  std::string_view bytes;
  std::string_view sha256;  // as the build recorded it: 64 lower-case hexadecimal digits
};

// Replaces the launcher in `root` with `image` (a running launcher is renamed aside first,
// and removed at a later run once it has ended), then copies the icon of the application
// directory `appDir` to both icon names. An image that is not whole (its digest differs from
// the recorded one, or it is no Windows program) is refused with nothing written.
Status installLauncher(std::string_view root, std::string_view appDir, const LauncherImage& image);
// The same with the launcher compiled into the installer.
Status installLauncher(std::string_view root, std::string_view appDir);

}  // namespace qd::installer
