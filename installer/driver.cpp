#include "installer/driver.h"

#include <optional>
#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/install/launch_lock.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "common/install/uninstall_entry.h"
#include "common/base/version.h"
#include "installer/install_log.h"
#include "installer/mode.h"
#include "installer/runtime/ensure_runtime.h"

namespace qd::installer {
namespace {

std::string completionText(std::string_view mode, std::string_view root) {
  std::string text(mode);
  text += " COMPLETADA.\n\nQuilvéra Do se instalará por usuario en:\n";
  text += root;
  text += "\n\nSe conservaron los datos, la licencia, los sellos y la configuración.";
  return text;
}

}  // namespace

void runInstaller(Desktop& desktop, const Clock& clock, Steps& steps) {
  const std::string root = rootDir();
  if (auto made = createDirectories(root); !made) {
    // No log yet: the box is the only trace.
    desktop.message("Quilvéra Do", "No se pudo preparar la carpeta del sistema.\n\n" + made.error().text,
                    kBoxError);
    return;
  }

  // Nothing is read, changed or even held open inside the root before the launch lock is
  // ours: a launch under way finishes first, another installer or a removal works to its end
  // (deleting the logs too, which an open log would stop), and none of them starts until the
  // stamp. Two runs at once would each carry the storage they found, and the one that named
  // its version last would leave the other's newest files behind.
  // A mandatory step that fails ends the run with its box; nothing is rolled back. Boxes come
  // once the launch lock is released (they are declared before it, so on every way out the
  // lock goes first): a launch never waits for a click.
  KeptBoxes boxes(desktop);
  bool waited = false;
  auto waitedFor = waitForLaunchLock(root, desktop, clock, kWaitingForOtherRunText, [&] { waited = true; });
  if (!waitedFor) {
    desktop.message(kBoxTitle, lockUnavailableText(waitedFor.error()), kBoxError);
    return;
  }
  // The user closed the window while another run worked: this one has read nothing yet.
  if (!*waitedFor) return;
  std::optional<FileLock>& launches = *waitedFor;

  InstallLog log(clock);  // closed on every way out
  (void)log.initLog(root);  // without a log the run goes on, silently unlogged
  if (waited) {
    log.logf("Otra instalación, desinstalación o apertura de Quilvéra Do estaba en curso; se esperó a "
             "que terminara");
  }

  const std::string_view mode = detectMode(root);
  log.logf("Modo: %s", mode);

  // Every stop is said in the log too: the box goes away with its click.
  const auto stop = [&](std::string_view sentence, const Error& error) {
    log.logf("%s", std::string(trimSpace(sentence)) + " " + error.text);
    boxes.add(kBoxTitle, std::string(sentence) + error.text, kBoxError);
  };

  // What the pointer said is read once, before anything rewrites it: whether it was lost
  // decides which storage the user worked in last, for the backup and the carry-over alike.
  // A lost pointer whose versions stayed is written back at once (the launcher and every
  // later run then find the same version), and the log says which and why.
  const PreviousApp previous = previousApp(root);
  if (auto recovered = recoverActiveApp(root, previous); !recovered) {
    log.logf("active-app.txt no se pudo reescribir: %s", recovered.error().text);
  } else if (previous.recovered) {
    log.logf("active-app.txt no nombra una versión existente; se toma %s: %s", previous.dir,
             previous.why);
  }
  // Carried first or after the active version's own, it is said.
  const std::vector<std::string> storages = previousStorages(root, previous);
  for (size_t i = 0; i < storages.size(); ++i) {
    if (equalFold(storages[i], joinPath(root, kKeptStorageDir))) {
      log.logf(i == 0 ? "Se retoma el storage que conservó la desinstalación, el más reciente: %s"
                      : "Se retoma el storage que conservó la desinstalación, tras el de la versión activa: %s",
               storages[i]);
    }
  }
  if (pointerLost(root, kActiveRuntimeFile) && !runtimesOnDisk(root).empty()) {
    log.logf("active-runtime.txt no nombra un motor existente; se toma el más reciente que funcione");
  }
  for (const std::string& discarded : discardStartedVersions(root)) {
    log.logf("Se quitó una versión que otra instalación dejó a medias: %s", discarded);
  }

  // Before anything is stopped or written: a disk that fills half way would leave an archive
  // and half a version behind.
  if (auto room = steps.checkSpace(root, previous, mode == kModeMigration); !room) {
    return stop("No hay espacio suficiente en el disco. No se cambió nada; libere espacio y vuelva "
                "a ejecutar el instalador.\n\n",
                room.error());
  }

  // A running server of ours may be writing the database that the backup is about to read:
  // it is ended first, so the archive holds the database at rest; the next launch starts a
  // fresh server of the new version.
  auto stopped = steps.stopServer(root);
  if (!stopped) return stop("No se pudo detener el servidor local.\n\n", stopped.error());
  for (const EndedServer& ended : *stopped) log.logf("%s", endedServerText(ended));

  if (mode == kModeMigration) {
    auto legacy = steps.createLegacyBackup();
    if (!legacy) return stop("No se pudo respaldar la instalación anterior.\n\n", legacy.error());
    if (!legacy->empty()) log.logf("Respaldo legado: %s", *legacy);
  }
  auto backup = steps.createBackup(root, previous);
  if (!backup) return stop("No se pudo crear el respaldo previo.\n\n", backup.error());
  if (!backup->empty()) log.logf("Respaldo: %s", *backup);

  auto appDir = steps.installApp(root, previous, [&](std::string_view line) { log.logf("%s", line); });
  if (!appDir) return stop("No se pudo instalar la aplicación.\n\n", appDir.error());
  // Only a migration takes anything of the older layout: a later run would take a folder that
  // another account placed there since.
  if (mode == kModeMigration) {
    auto migrated = steps.migrateLegacy(root, *appDir, [&](std::string_view line) { log.logf("%s", line); });
    if (!migrated) return stop("No se pudieron migrar los datos existentes.\n\n", migrated.error());
    if (!migrated->empty()) {
      std::string reasons;
      for (const std::string& reason : *migrated) {
        log.logf("Datos de la instalación anterior no copiados: %s", reason);
        reasons += (reasons.empty() ? "" : "\n") + reason;
      }
      boxes.add(kBoxTitle,
                std::string("No se copiaron algunos datos de la instalación anterior (") + std::string(kLegacyRoot) +
                    "): otras cuentas de este equipo pudieron modificarlos, y podrían no ser suyos. "
                    "Quedaron donde estaban y en el respaldo de la instalación anterior.\n\n" + reasons,
                kBoxWarning);
    }
  }

  auto runtime = steps.ensureRuntime(root, [&](std::string_view line) { log.logf("%s", line); });
  if (!runtime) return stop("La instalación no pudo completar el motor local.\n\n", runtime.error());
  log.logf("Runtime: %s", *runtime);

  if (auto launcher = steps.installLauncher(root, *appDir); !launcher) {
    return stop("No se pudo instalar el acceso principal.\n\n", launcher.error());
  }
  // The system works without shortcuts: warn, then finish the run.
  if (auto shortcuts = steps.createShortcuts(root); !shortcuts) {
    boxes.add(kBoxTitle,
              "El sistema quedó instalado, pero no se pudieron crear los accesos directos.\n\n" +
                  shortcuts.error().text,
              kBoxWarning);
  }

  // Listed among the installed programs, as late as possible so that the size counts
  // everything; like the shortcuts, not needed to use the system.
  if (auto entry = steps.registerRemoval(root); !entry) {
    log.logf("Sin entrada en la lista de aplicaciones: %s", entry.error().text);
  } else {
    log.logf("Entrada en la lista de aplicaciones: HKCU\\%s", kUninstallKey);
  }

  // The stamp goes last: a run that stopped early leaves it as it was, so the next run
  // repeats the same mode.
  (void)writeAtomic(joinPath(root, "version.txt"), std::string(kVersion) + "\r\n");
  log.logf("Instalación completada");
  launches.reset();

  boxes.show();
  desktop.message(kBoxTitle, completionText(mode, root), kBoxInformation);
  (void)desktop.shellExecute("open", joinPath(root, "Quilvera Do.exe"), "", root, kShowNormal);
}

}  // namespace qd::installer
