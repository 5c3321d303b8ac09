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

// The root certificates written as cacert.pem into every runtime (installer/ca/).
std::string_view caBundle();

}  // namespace qd::embedded
