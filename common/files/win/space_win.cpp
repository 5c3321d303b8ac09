#include <windows.h>

#include "common/base/path.h"
#include "common/base/text.h"
#include "common/files/fs.h"
#include "common/files/win/long_path.h"

namespace qd {

Result<VolumeSpace> volumeSpace(std::string_view path) {
  std::string existing = cleanPath(path);
  while (!exists(existing)) {
    const std::string parent = parentDir(existing);
    if (parent.empty() || parent == existing) break;
    existing = parent;
  }
  const std::wstring wide = longPath(existing);
  std::wstring volume(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return std::unexpected(systemError("consultar el volumen de", existing, GetLastError()));
  }
  volume.resize(wcslen(volume.c_str()));
  ULARGE_INTEGER available{};
  // Quotas count per volume, so its root tells what this user may write anywhere on it.
  if (!GetDiskFreeSpaceExW(volume.c_str(), &available, nullptr, nullptr)) {
    return std::unexpected(systemError("consultar el espacio libre de", existing, GetLastError()));
  }
  // The volume as the user knows it: "C:\", not "\\?\C:\".
  std::string name = toUtf8(volume);
  if (name.starts_with("\\\\?\\UNC\\")) name = "\\\\" + name.substr(8);
  else if (name.starts_with("\\\\?\\")) name = name.substr(4);
  return VolumeSpace{name, available.QuadPart};
}

}  // namespace qd
