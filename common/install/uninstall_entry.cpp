/*
 * Writes and deletes the registry key that lists the installation. registerUninstall measures the
 * tree with treeSizeKiB, turns size and date into values with uninstallValues and writes them
 * under the key that unregisterUninstall deletes.
 */
#include "common/install/uninstall_entry.h"

#include <algorithm>
#include <limits>

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/version.h"

namespace qd {

std::vector<RegistryValue> uninstallValues(std::string_view root, const LocalTime& date,
                                           std::uint32_t sizeKiB) {
  const std::string installDate = formatTimestamp(date).substr(0, 8);  // yyyymmdd
  // The numbers are 32-bit values and the rest strings. NoModify and NoRepair at 1 keep Windows
  // from offering to change or repair the installation, which leaves removal.
  return {
      {"DisplayName", "Quilvéra Do"},
      {"DisplayVersion", std::string(kVersion)},
      {"Publisher", "Norvaly"},
      {"DisplayIcon", joinPath(root, kIconFile)},
      {"InstallLocation", std::string(root)},
      {"InstallDate", installDate},
      {"EstimatedSize", sizeKiB},
      {"URLInfoAbout", std::string(kProductUrl)},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
      // Quoted: the path holds blanks, and an unquoted one could start "C:\Users\Ana.exe".
      {"UninstallString", "\"" + joinPath(root, kRemovalFile) + "\""},
  };
}

Result<std::uint32_t> treeSizeKiB(std::string_view root) {
  std::uint64_t bytes = 0;
  const Status walked = walkTree(root, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind != EntryKind::directory) bytes += entry.info.size;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // Adding 1023 rounds up: 1 byte gives 1, 1024 bytes still give 1, 1025 give 2, and an empty tree
  // gives 0.
  const std::uint64_t kib = (bytes + 1023) / 1024;
  // The value is a DWORD: 4 TiB and more shows as the largest size it can hold.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

Status registerUninstall(std::string_view root, const Clock& clock) {
  // Measured before the key is touched, so a failed walk leaves an earlier entry as it was.
  auto size = treeSizeKiB(root);
  if (!size) return std::unexpected(size.error());
  const std::vector<RegistryValue> values = uninstallValues(root, clock.now(), *size);
  return writeUserKey(kUninstallKey, values);
}

Status unregisterUninstall() { return deleteUserKey(kUninstallKey); }

}  // namespace qd
