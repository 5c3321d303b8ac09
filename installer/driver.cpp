#include "installer/driver.h"

#include <string>

#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/version.h"
#include "installer/install_log.h"
#include "installer/mode.h"

namespace qd::installer {
namespace {

const std::string kTitle = "Quilvéra Do v" + std::string(kVersion);

std::string completionText(std::string_view mode, std::string_view root) {
  std::string text(mode);
  text += " COMPLETADA.\n\nQuilvéra Do se instalará por usuario en:\n";
  text += root;
  text += "\n\nSe conservaron los datos, la licencia, los sellos y la configuración.";
  return text;
}

}  // namespace

void runInstaller(Desktop& desktop, const Clock& clock) {
  const std::string root = rootDir();
  if (auto made = createDirectories(root); !made) {
    // No log yet: the box is the only trace.
    desktop.message("Quilvéra Do", "No se pudo preparar la carpeta del sistema.\n\n" + made.error().text,
                    kBoxError);
    return;
  }

  InstallLog log(clock);  // closed on every way out
  (void)log.initLog(root);  // without a log the run goes on, silently unlogged

  const std::string_view mode = detectMode(root);
  log.logf("Modo: %s", mode);

  // The stamp goes last: a run that stopped early leaves it as it was, so the next run
  // repeats the same mode.
  (void)writeAtomic(joinPath(root, "version.txt"), std::string(kVersion) + "\r\n");
  log.logf("Instalación completada");

  desktop.message(kTitle, completionText(mode, root), kBoxInformation);
  (void)desktop.shellExecute("open", joinPath(root, "Quilvera Do.exe"), "", root, kShowNormal);
}

}  // namespace qd::installer
