// The one registry key of our own: a key below HKEY_CURRENT_USER, written whole and deleted
// whole. Nothing of ours ever reads the registry to decide what to do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/base/error.h"

namespace qd {

struct RegistryValue {
  std::string name;
  std::variant<std::string, std::uint32_t> data;  // REG_SZ or REG_DWORD
  bool operator==(const RegistryValue&) const = default;
};

// Replaces the key `subkey` of HKEY_CURRENT_USER, subkeys included, with a key that holds
// exactly `values`.
Status writeUserKey(std::string_view subkey, std::span<const RegistryValue> values);

// Deletes the key `subkey` of HKEY_CURRENT_USER with everything below it; a key that is not
// there is no error.
Status deleteUserKey(std::string_view subkey);

}  // namespace qd
