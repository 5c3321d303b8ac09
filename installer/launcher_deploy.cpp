#include "installer/launcher_deploy.h"

#include "common/copy.h"
#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/version.h"

namespace qd::installer {

std::string versionedIconFile() { return "Quilvera Do v" + std::string(kVersion) + ".ico"; }

Status installLauncher(std::string_view root, std::string_view appDir, const EmbeddedFile& image) {
  // Only a whole image is written: a damaged one would leave a launcher that Windows
  // cannot start behind every shortcut.
  if (!image.bytes.starts_with("MZ") || !isWhole(image)) return fail("launcher incompleto");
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
  return installLauncher(root, appDir, launcherImage());
}

}  // namespace qd::installer
