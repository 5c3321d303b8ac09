// What the build compiles into the installer (cmake/Embed.cmake generates the definitions).
#pragma once

#include <span>
#include <string_view>

namespace qd::embedded {

struct EmbeddedFile {
  std::string_view name;   // "app/assets/app.css": forward slashes, below the tree's top
  std::string_view bytes;
};

// Every file of the application tree, app/ itself as the top.
std::span<const EmbeddedFile> appFiles();

// The launcher executable built from launcher/, byte for byte as dist/"Quilvera Do.exe".
std::string_view launcherImage();
// Its SHA-256 as the build recorded it when it embedded it: 64 lower-case hexadecimal digits.
std::string_view launcherImageSha256();

// The removal program built from uninstaller/, byte for byte as dist/"Desinstalar Quilvera Do.exe",
// and its SHA-256 as the build recorded it.
std::string_view removalImage();
std::string_view removalImageSha256();

// The root certificates written as cacert.pem into every runtime (installer/ca/).
std::string_view caBundle();

}  // namespace qd::embedded
