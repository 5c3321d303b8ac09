#include "installer/progress_texts.h"

#include "common/progress.h"

namespace qd::installer {
namespace {

std::string filesText(std::string_view doing, std::uint64_t done, std::uint64_t total) {
  return std::string(doing) + "… " + groupThousands(done) + " de " + groupThousands(total) +
         " archivos";
}

}  // namespace

std::string downloadProgressText(std::uint64_t done, std::uint64_t total) {
  std::string text = "Descargando PHP oficial… " + megabytes(done);
  if (total > 0) text += " de " + megabytes(total);
  return text;
}

std::string backupProgressText(std::uint64_t done, std::uint64_t total) {
  return filesText("Respaldando sus datos", done, total);
}

std::string deployProgressText(std::uint64_t done, std::uint64_t total) {
  return filesText("Instalando la aplicación", done, total);
}

}  // namespace qd::installer
