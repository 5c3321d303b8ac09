#pragma once

#include <string>
#include <string_view>

namespace qd::installer {

inline constexpr std::string_view kModeFresh = "INSTALACIÓN DESDE CERO";
inline constexpr std::string_view kModeMigration = "MIGRACIÓN Y ACTUALIZACIÓN";
inline constexpr std::string_view kModeRepair = "REPARACIÓN";
inline constexpr std::string_view kModeUpdate = "ACTUALIZACIÓN";

// Chooses the install mode from the version stamp in `root` and the legacy root.
// Reads only; cannot fail.
std::string_view detectMode(std::string_view root);

}  // namespace qd::installer
