// The current user's registry as a test reads it, through Win32 directly rather than through
// the code under test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qd::test {

using RegistryData = std::variant<std::string, std::uint32_t>;

// Every value of HKEY_CURRENT_USER\<subkey>: REG_SZ as text, REG_DWORD as a number (other
// kinds as "<kind N>"); nullopt when there is no such key.
std::optional<std::map<std::string, RegistryData>> readUserKey(std::string_view subkey);

// Sets one REG_SZ value, creating the key when needed.
void setUserText(std::string_view subkey, std::string_view name, std::string_view text);

// Deletes HKEY_CURRENT_USER\<subkey> before and after the test, so each test says what is there.
class UserKeyGuard {
 public:
  explicit UserKeyGuard(std::string subkey);
  ~UserKeyGuard();
  UserKeyGuard(const UserKeyGuard&) = delete;
  UserKeyGuard& operator=(const UserKeyGuard&) = delete;

 private:
  std::string subkey_;
};

}  // namespace qd::test
