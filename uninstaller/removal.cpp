#include "uninstaller/removal.h"

#include <vector>

#include "common/install/launch_lock.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/install/server_record.h"
#include "common/base/version.h"

namespace qd::uninstaller {
namespace {

std::string questionText(std::string_view backups) {
  return "¿Quitar Quilvéra Do de esta cuenta de usuario?\n\n"
         "Se quitarán el programa, sus versiones, el motor PHP, los accesos directos y su entrada "
         "en la lista de aplicaciones de Windows.\n\n"
         "Se conservan los datos, la licencia, los sellos, la configuración y los documentos. "
         "Antes de quitar nada se guarda un respaldo de sus datos en:\n" +
         std::string(backups);
}

// Where everything the user keeps stands after the removal.
std::string keptText(std::string_view root, std::string_view archive) {
  std::string text = "Sus datos, la licencia, los sellos y la configuración se conservan en:\n";
  text += root;
  text += "\n\nSus documentos se conservan en:\n";
  text += documentsRoot();
  if (archive.empty()) {
    text += "\n\nNo había datos que respaldar.";
  } else {
    text += "\n\nEl respaldo final de sus datos está en:\n";
    text += archive;
  }
  return text;
}

}  // namespace

void runRemoval(Desktop& desktop, RemovalSteps& steps, const Clock& clock) {
  const std::string root = rootDir();
  if (!desktop.ask(kBoxTitle, questionText(joinPath(documentsRoot(), "Respaldos")))) return;

  // Until the archive is made and the program is out of the way nothing has been removed, so
  // a failure up to there leaves the installation whole.
  // Boxes come once the launch lock is released: a launch never waits for a click.
  KeptBoxes boxes(desktop);
  const auto stop = [&](std::string_view sentence, const Error& error) {
    boxes.add(kBoxTitle, std::string(sentence) + "\n\n" + error.text, kBoxError);
  };
  // No launch starts a server from what is being removed: without the lock nothing is done.
  // Another removal or an installer may hold it for long; the user may give up meanwhile.
  const auto launches = waitForLaunchLock(root, desktop, clock, kWaitingForOtherRunText);
  if (!launches) {
    desktop.message(kBoxTitle, lockUnavailableText(launches.error()), kBoxError);
    return;
  }
  if (!*launches) return;  // the window was closed: nothing removed
  if (auto stopped = steps.stopServer(root); !stopped) {
    return stop("No se pudo cerrar el servidor local de Quilvéra Do. No se quitó nada.", stopped.error());
  }
  auto archive = steps.createBackup(root);
  if (!archive) return stop("No se pudo guardar el respaldo final de sus datos. No se quitó nada.", archive.error());
  if (auto moved = steps.moveProgramOut(root); !moved) {
    return stop("No se pudo preparar la desinstalación. No se quitó nada.", moved.error());
  }

  steps.removeShortcuts();
  std::vector<std::string> left;
  if (auto removed = steps.removeInstallation(root); !removed) left.push_back(removed.error().text);
  if (auto unlisted = steps.removeEntry(); !unlisted) left.push_back(unlisted.error().text);

  const std::string kept = keptText(root, *archive);
  if (left.empty()) {
    boxes.add(kBoxTitle,
                    "Quilvéra Do se quitó de esta cuenta de usuario: el programa, sus versiones, el "
                    "motor PHP, los accesos directos y su entrada en la lista de aplicaciones.\n\n" +
                        kept,
                    kBoxInformation);
    return;
  }
  std::string text = "Quilvéra Do se quitó de esta cuenta de usuario, salvo lo que no se pudo borrar:\n";
  for (const std::string& what : left) text += what + "\n";
  boxes.add(kBoxTitle, text + "\n" + kept, kBoxWarning);
}

}  // namespace qd::uninstaller
