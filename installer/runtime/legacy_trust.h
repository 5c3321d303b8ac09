// Whether the runtime of the older machine-wide layout may be run as the user. A folder made
// under C:\ lets every signed-in account change what it holds, so php.exe there may have been
// put in place by anyone who uses the PC.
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

}  // namespace qd::installer
