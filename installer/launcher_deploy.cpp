#include "installer/launcher_deploy.h"

#include "common/copy.h"
#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/sha256.h"
#include "common/version.h"
#include "installer/embedded.h"

namespace qd::installer {

bool isWhole(const ProgramImage& image) {
  if (!image.bytes.starts_with("MZ")) return false;
  auto hash = Sha256::create();
  if (!hash || !hash->add(image.bytes)) return false;
  auto digest = hash->finishHex();
  return digest && *digest == image.sha256;
}

std::string versionedIconFile() { return "Quilvera Do v" + std::string(kVersion) + ".ico"; }

Status installLauncher(std::string_view root, std::string_view appDir, const ProgramImage& image) {
  // Every shortcut starts it: only a whole one is written.
  if (!isWhole(image)) return fail("launcher incompleto");
  if (auto written = writeAtomic(joinPath(root, kLauncherFile), image.bytes); !written) return written;

  const std::string icon = joinPath(appDir, "assets", "Quilvera Do.ico");
  if (auto found = statPath(icon); !found) {
    return fail("no se encontró el icono de la aplicación: " + found.error().text, found.error().code);
  }
  for (const std::string& name : {std::string(kIconFile), versionedIconFile()}) {
    if (auto copied = copyFile(icon, joinPath(root, name), true); !copied) return copied;
  }
  return {};
}

Status installLauncher(std::string_view root, std::string_view appDir) {
  return installLauncher(root, appDir, {embedded::launcherImage(), embedded::launcherImageSha256()});
}

}  // namespace qd::installer
