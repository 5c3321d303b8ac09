// What the build compiles into the installer besides the launcher (cmake/Embed.cmake
// generates the definitions).
#pragma once

#include <span>
#include <string_view>

#include "common/embedded.h"

namespace qd::installer {

// The root certificates written as cacert.pem into every runtime (installer/ca/).
EmbeddedFile caBundle();

}  // namespace qd::installer

namespace qd::embedded {

struct TreeFile {
  std::string_view name;   // "app/assets/app.css": forward slashes, below the tree's top
  std::string_view bytes;
};

// Every file of the application tree, app/ itself as the top.
std::span<const TreeFile> appFiles();

}  // namespace qd::embedded
