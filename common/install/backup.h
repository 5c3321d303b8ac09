// Backups taken before anything changes: the user's data zipped into
// Documents\Quilvera Do\Respaldos, one archive per layout, for the user to keep. No archive
// ever replaces another: one of the same second gets the next free "-2", "-3"… name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/install/layout.h"
#include "common/desktop/progress.h"
#include "common/zip/zip_writer.h"

namespace qd {

// The per-user data (data, secure, and the storage that the run carries first as "storage",
// the other it carries too as "storage-anterior": previousStorages of `previous`), when the
// install root has a data folder. Returns the archive's path, or an empty path when none was
// made. `onFile` hears the files archived so far, of all the files to archive.
Result<std::string> createBackup(std::string_view root, const PreviousApp& previous,
                                 const Clock& clock, const ProgressFn& onFile = {});

// The last archive, made before the installation is removed: data, secure and the active
// application's storage as createBackup takes them, the storage of every other version
// folder, as "versions/<folder>/storage/...", since all of them are about to go, and an
// outdated storage that an earlier removal kept, as "storage-anterior/...". Made whenever
// there is any file to keep, with a data folder or without one.
Result<std::string> createFinalBackup(std::string_view root, const Clock& clock,
                                      const ProgressFn& onFile = {});

// The legacy layout's data, when C:\Quilvera Do exists. Returns the archive's path, or an
// empty path when none was made.
Result<std::string> createLegacyBackup(const Clock& clock, const ProgressFn& onFile = {});

// What the progress window says while an archive is written:
// "Respaldando sus datos… 420 de 1,318 archivos".
std::string backupProgressText(std::uint64_t done, std::uint64_t total);

// Called as an archive grows: after each piece of a file (false) and each whole file (true).
using BackupAdvance = std::function<void(bool fileDone)>;

// Adds every file below `source` as "<prefix>/<relative path>", telling `advanced`; a source
// that cannot be queried adds nothing.
Status backupTree(ZipWriter& zip, std::string_view source, std::string_view prefix,
                  const BackupAdvance& advanced);

}  // namespace qd
