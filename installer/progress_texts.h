// What the progress window says during the installer's long steps.
#pragma once

#include <cstdint>
#include <string>

namespace qd::installer {

// "Descargando PHP oficial… 12.3 MB de 31.8 MB"; without a total, the bytes so far.
std::string downloadProgressText(std::uint64_t done, std::uint64_t total);
// "Instalando la aplicación… 57 de 212 archivos"
std::string deployProgressText(std::uint64_t done, std::uint64_t total);

}  // namespace qd::installer
