/*
 * Replaces or removes a key tree under HKEY_CURRENT_USER. Writing deletes the old tree first, then
 * creates the key and sets the values in the order given. The first failure ends the work and is
 * returned as an error naming the key; what was done before it stays done.
 */
#include <windows.h>

#include "common/files/fs.h"
#include "common/desktop/registry.h"
#include "common/base/text.h"

namespace qd {
namespace {

// Only for error messages: the registry calls take the subkey without this prefix.
std::string keyName(std::string_view subkey) { return "HKCU\\" + std::string(subkey); }

// RegDeleteTreeW with "nothing there" counted as done.
LSTATUS deleteTree(std::string_view subkey) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, toWide(subkey).c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS setValue(HKEY key, const RegistryValue& value) {
  const std::wstring name = toWide(value.name);
  // The data holds either a 32-bit number or text; a further alternative would need its own
  // branch, or std::get below throws.
  if (const auto* number = std::get_if<std::uint32_t>(&value.data)) {
    const DWORD dword = *number;
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                          sizeof dword);
  }
  const std::wstring text = toWide(std::get<std::string>(value.data));
  // REG_SZ sizes are in bytes and include the terminating null: "abc" gives (3 + 1) * 2 = 8.
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

Status writeUserKey(std::string_view subkey, std::span<const RegistryValue> values) {
  // Values that an earlier version wrote and this one no longer does must not linger.
  if (const LSTATUS deleted = deleteTree(subkey); deleted != ERROR_SUCCESS) {
    return std::unexpected(systemError("borrar la clave", keyName(subkey), deleted));
  }
  HKEY key = nullptr;
  // KEY_SET_VALUE is the only access setValue needs.
  const LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, toWide(subkey).c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                          nullptr);
  if (created != ERROR_SUCCESS) {
    return std::unexpected(systemError("crear la clave", keyName(subkey), created));
  }
  for (const RegistryValue& value : values) {
    if (const LSTATUS set = setValue(key, value); set != ERROR_SUCCESS) {
      // The handle is a plain HKEY, so each way out after the creation has to close it.
      RegCloseKey(key);
      return std::unexpected(systemError("escribir el valor " + value.name + " de", keyName(subkey), set));
    }
  }
  // Closing flushes nothing that could fail: the values are in the key once set.
  RegCloseKey(key);
  return {};
}

Status deleteUserKey(std::string_view subkey) {
  if (const LSTATUS deleted = deleteTree(subkey); deleted != ERROR_SUCCESS) {
    return std::unexpected(systemError("borrar la clave", keyName(subkey), deleted));
  }
  return {};
}

}  // namespace qd
