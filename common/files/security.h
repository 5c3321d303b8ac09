// Who may change a file or folder, as Windows' access control lists say. The descriptors
// travel as SDDL text, so that tests can hand in any descriptor they need.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace qd {

// Accounts that may change system files anyway: nothing is gained by keeping them out.
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The owner and the access list (DACL) of a file or folder, as SDDL.
Result<std::string> securityDescriptor(std::string_view path);

// The owner that the SDDL descriptor names, as a SID ("S-1-5-32-544"); fails on text that is
// not SDDL or names no owner.
Result<std::string> ownerOf(std::string_view sddl);

// The SID of the account this process runs as ("S-1-5-21-...").
Result<std::string> currentUserSid();

// The accounts, as SIDs in the order met and each once, that the SDDL descriptor lets change
// its object, leaving out those in `trusted`: its owner, who may always rewrite the access
// list, and each account that an allow entry applying to the object itself grants a right to
// write, append, delete (a child too), or change the permissions or the owner. An absent
// access list lets everyone ("S-1-1-0") do anything. Deny entries are not weighed: a
// descriptor may be judged more open than it is, never less. Fails on text that is not SDDL.
Result<std::vector<std::string>> untrustedWriters(std::string_view sddl,
                                                  std::span<const std::string> trusted);

}  // namespace qd
