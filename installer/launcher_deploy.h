// The launcher executable and the application icon in the install root, where the shortcuts
// and the run's final start point.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/install/layout.h"

namespace qd::installer {

// "Quilvera Do v<version>.ico", the icon copy that the current shortcuts name.
std::string versionedIconFile();

// A program that the installer carries and writes into the install root.
struct ProgramImage {
  std::string_view bytes;
  std::string_view sha256;  // as the build recorded it: 64 lower-case hexadecimal digits
};

// True when `image` is a Windows program whose digest is the one the build recorded. Only a
// whole image is ever written: a damaged one would leave a program that Windows cannot start.
bool isWhole(const ProgramImage& image);

// Replaces the launcher in `root` with `image` (a running launcher that Windows will not let
// us replace is renamed aside and removed at a later run once it has ended), then copies the
// icon of the application
// directory `appDir` to both icon names. An image that is not whole (its digest differs from
// the recorded one, or it is no Windows program) is refused with nothing written.
Status installLauncher(std::string_view root, std::string_view appDir, const ProgramImage& image);
// The same with the launcher compiled into the installer.
Status installLauncher(std::string_view root, std::string_view appDir);

}  // namespace qd::installer
