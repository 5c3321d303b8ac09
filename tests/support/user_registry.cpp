/*
 * Reads a key under HKEY_CURRENT_USER into a map, plants string values there, and clears a subtree
 * around a test. Text is UTF-8 on the caller's side and converted at the registry calls. The
 * functions share no state but the registry itself, so a guard must exist before values are
 * planted, or its constructor deletes them.
 */
#include "tests/support/user_registry.h"

#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "common/base/text.h"

namespace qd::test {

std::optional<std::map<std::string, RegistryData>> readUserKey(std::string_view subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, toWide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::map<std::string, RegistryData> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // RegEnumValueW overwrites both lengths with what it returned, so each pass must set them to
    // the full capacity again.
    DWORD nameLength = 256;
    BYTE data[8192];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
      break;
    }
    const std::string valueName = toUtf8({name, nameLength});
    if (type == REG_DWORD && dataSize == 4) {
      DWORD number;
      std::memcpy(&number, data, 4);
      values[valueName] = static_cast<std::uint32_t>(number);
    } else if (type == REG_SZ) {
      std::wstring text(reinterpret_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t));
      // The size counts a stored terminator: "ab" with one arrives as 6 bytes, 3 characters, and
      // is trimmed to 2.
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      values[valueName] = toUtf8(text);
    } else {
      values[valueName] = "<kind " + std::to_string(type) + ">";
    }
  }
  RegCloseKey(key);
  return values;
}

void setUserText(std::string_view subkey, std::string_view name, std::string_view text) {
  const std::wstring value = toWide(text);
  const LSTATUS set = RegSetKeyValueW(HKEY_CURRENT_USER, toWide(subkey).c_str(), toWide(name).c_str(),
                                      REG_SZ, value.c_str(),
                                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ASSERT_EQ(set, ERROR_SUCCESS);
}

UserKeyGuard::UserKeyGuard(std::string subkey) : subkey_(std::move(subkey)) {
  RegDeleteTreeW(HKEY_CURRENT_USER, toWide(subkey_).c_str());
}

UserKeyGuard::~UserKeyGuard() { RegDeleteTreeW(HKEY_CURRENT_USER, toWide(subkey_).c_str()); }

}  // namespace qd::test
