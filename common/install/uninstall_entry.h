// The product's entry in Windows' list of installed programs (Settings > Apps, Control Panel >
// Programs): one key of the current user's, written by the installer at the end of each
// successful run and deleted by the removal program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/desktop/registry.h"

namespace qd {

// Below HKEY_CURRENT_USER.
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo";

// The entry for an installation in `root`, made on `date`, whose files take `sizeKiB`.
std::vector<RegistryValue> uninstallValues(std::string_view root, const LocalTime& date,
                                           std::uint32_t sizeKiB);

// The kibibytes that the files below `root` take (each file's size, all summed, rounded up),
// as the list of programs shows the installation's size.
Result<std::uint32_t> treeSizeKiB(std::string_view root);

// Writes the entry for the installation in `root`, dated today, replacing any earlier one.
Status registerUninstall(std::string_view root, const Clock& clock);

// Deletes the entry; an entry that is not there is no error.
Status unregisterUninstall();

}  // namespace qd
