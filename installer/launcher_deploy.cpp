#include "installer/launcher_deploy.h"

#include "common/files/copy.h"
#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/sha256.h"
#include "common/base/version.h"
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

namespace {

// writeAtomic, save for a launcher that runs: Windows refuses to replace a running program's
// file but lets it be renamed, so the old one steps aside and the complete new one, already on
// the disk, takes the name in the very next move. Only after the new one is whole, so that a
// run stopped midway never leaves the shortcuts without a launcher for longer than that move.
Status placeLauncher(std::string_view root, const std::string& launcher, std::string_view bytes) {
  const std::string temporary = temporarySibling(launcher, ".new");
  if (auto written = writeFile(temporary, bytes); !written) return written;  // flushed
  crashPoint("written", launcher);
  if (auto moved = moveReplace(temporary, launcher); !moved) {
    auto aside = moveLauncherAside(root);
    if (!aside || aside->empty()) return moved;
    crashPoint("launcher-aside", launcher);
    if (auto again = moveReplace(temporary, launcher); !again) {
      (void)moveReplace(*aside, launcher);  // the old launcher back in place
      return again;
    }
    (void)removeEntry(*aside);  // fails while it runs; a later run retries
  }
  crashPoint("renamed", launcher);
  return {};
}

}  // namespace

Status installLauncher(std::string_view root, std::string_view appDir, const ProgramImage& image) {
  // Every shortcut starts it: only a whole one is written.
  if (!isWhole(image)) return fail("launcher incompleto");
  if (removeLauncherLeftovers(root) > 0) crashPoint("leftovers-removed", root);
  const std::string launcher = joinPath(root, kLauncherFile);
  if (auto placed = placeLauncher(root, launcher, image.bytes); !placed) return placed;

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
