// Whether what the older machine-wide layout holds may be taken as the user's: its runtime run,
// its data and secure folders copied. A folder made under C:\ lets every signed-in account
// change what it holds, so php.exe, a database or a seal key there may have been put in place
// by anyone who uses the PC.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd::installer {

// The owner and access list of a file or folder as SDDL (common/files/security.h); tests hand in
// descriptors of their own.
using DescriptorReader = std::function<Result<std::string>(std::string_view path)>;

// Why the runtime in `runtimeDir`, below `legacyRoot`, must not be run, or nullopt when
// nobody but `userSid`, Administrators, SYSTEM and TrustedInstaller can change what would run:
// php.exe and the DLLs beside it and in ext, and every folder from the legacy root down to
// them. A descriptor that cannot be read is a reason too.
std::optional<std::string> legacyRuntimeDistrust(std::string_view legacyRoot,
                                                 std::string_view runtimeDir,
                                                 std::string_view userSid,
                                                 const DescriptorReader& read);

// Why the folder (or file) `target`, below `legacyRoot`, must not be taken as the user's, or
// nullopt when nobody but `userSid`, Administrators, SYSTEM and TrustedInstaller can have
// changed it: every folder from the legacy root down to it, it, and everything below it. A
// descriptor that cannot be read is a reason too.
std::optional<std::string> legacyTreeDistrust(std::string_view legacyRoot, std::string_view target,
                                              std::string_view userSid,
                                              const DescriptorReader& read);

}  // namespace qd::installer
