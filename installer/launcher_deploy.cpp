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
  removeLauncherLeftovers(root);
  const std::string launcher = joinPath(root, kLauncherFile);
  if (auto written = writeAtomic(launcher, image.bytes); !written) {
    // The user may well have a launcher running (it is what sent them here): Windows refuses
    // to replace a running program's file but lets it be renamed, so the old one steps aside
    // and the new one takes its name. Only then, so that a run stopped midway never leaves the
    // shortcuts without a launcher.
    auto aside = moveLauncherAside(root);
    if (!aside || aside->empty()) return written;
    if (auto again = writeAtomic(launcher, image.bytes); !again) {
      (void)moveReplace(*aside, launcher);  // the old launcher back in place
      return again;
    }
    (void)removeEntry(*aside);  // fails while it runs; a later run retries
  }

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
