/*
 * Words the installer's progress from done and total counts; a download total of zero leaves only
 * the bytes so far.
 */
#include "installer/progress_texts.h"

#include "common/desktop/progress.h"

namespace qd::installer {

std::string downloadProgressText(std::uint64_t done, std::uint64_t total) {
  std::string text = "Descargando PHP oficial… " + megabytes(done);
  if (total > 0) text += " de " + megabytes(total);
  return text;
}

std::string deployProgressText(std::uint64_t done, std::uint64_t total) {
  return filesProgressText("Instalando la aplicación", done, total);
}

}  // namespace qd::installer
