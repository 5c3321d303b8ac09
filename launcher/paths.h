// Where the launcher finds the installation: the same install root and documents folder as
// the installer, and the active application and runtime through the same pointer files,
// with one rule of its own: it follows a pointer only when it stays inside the install root.
#pragma once

#include <string>
#include <string_view>

namespace qd::launcher {

// True when `path` is the install root or lies below it, compared on the absolute, cleaned
// forms without regard to letter case. Links and junctions are not resolved.
bool pathInsideRoot(std::string_view path);

// The directory that the pointer file `name` names when it lies inside the install root and
// exists; otherwise the install root joined with `fallback` (not checked).
std::string pointerDir(std::string_view name, std::string_view fallback);

std::string activeAppDir();
std::string activeRuntimeDir();

}  // namespace qd::launcher
