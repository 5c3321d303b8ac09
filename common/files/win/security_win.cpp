/*
 * Reads the owner and access list of a file or folder as SDDL text, and judges such text: who owns
 * it, and which accounts outside a given list could change what it protects. securityDescriptor is
 * the step that queries the file; ownerOf and untrustedWriters parse SDDL text again, so they work
 * on a descriptor from any source. Accounts travel as "S-1-..." strings, so currentUserSid's
 * answer can be compared directly with theirs.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "common/files/fs.h"
#include "common/files/security.h"
#include "common/base/text.h"
#include "common/base/win/handle.h"

namespace qd {
namespace {

// Frees what the security functions hand over with LocalAlloc.
template <class T>
class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_ != nullptr) LocalFree(p_);
  }
  T* get() const { return p_; }
  // Meant for one call per object: a second result written here would replace the first pointer,
  // which then is never freed.
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// Used both to read and to render, so the text carries owner and DACL only; reading the audit list
// would need a privilege.
constexpr DWORD kOwnerAndAccess = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Every right through which the content of a file, or what a folder holds, can change.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

Result<std::string> sidText(PSID sid) {
  LocalMemory<wchar_t> text;
  if (!ConvertSidToStringSidW(sid, text.out())) {
    return std::unexpected(systemError("leer la cuenta", "", GetLastError()));
  }
  return toUtf8(text.get());
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using OwnedDescriptor = std::unique_ptr<void, LocalFreer>;

// Owner and DACL pointers taken from the result point inside its block, so it must outlive them.
Result<OwnedDescriptor> parseDescriptor(std::string_view sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide(sddl).c_str(), SDDL_REVISION_1,
                                                            &raw, nullptr)) {
    return fail(format("descriptor de seguridad ilegible: %s", sddl), GetLastError());
  }
  return OwnedDescriptor(raw);
}

}  // namespace

Result<std::string> securityDescriptor(std::string_view path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  // This call returns its error code instead of setting the last error, hence `status` below.
  const DWORD status = GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, kOwnerAndAccess,
                                             nullptr, nullptr, nullptr, nullptr, &raw);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(systemError("leer los permisos de", path, status));
  }
  // Owned before the conversion, so that both returns free it.
  const OwnedDescriptor descriptor(raw);
  LocalMemory<wchar_t> text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, kOwnerAndAccess,
                                                            text.out(), nullptr)) {
    return std::unexpected(systemError("leer los permisos de", path, GetLastError()));
  }
  return toUtf8(text.get());
}

Result<std::string> currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return std::unexpected(systemError("leer la cuenta del usuario", "", GetLastError()));
  }
  const Handle token(raw);
  // Windows puts the SID behind the TOKEN_USER that points to it; room for the longest SID spares
  // a first call for the size.
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
    return std::unexpected(systemError("leer la cuenta del usuario", "", GetLastError()));
  }
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

Result<std::string> ownerOf(std::string_view sddl) {
  auto descriptor = parseDescriptor(sddl);
  if (!descriptor) return std::unexpected(descriptor.error());
  PSECURITY_DESCRIPTOR raw = descriptor->get();
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // A text without an "O:" part parses well and gives a null owner.
  if (!GetSecurityDescriptorOwner(raw, &owner, &defaulted) || owner == nullptr) {
    return fail(format("el descriptor de seguridad no nombra propietario: %s", sddl));
  }
  return sidText(owner);
}

// Lists the owner first, then the accounts of allowing entries, each once. With "S-1-5-18"
// trusted, "O:SYD:(A;;FA;;;SY)(A;;FR;;;BU)(A;;FA;;;WD)" gives just "S-1-1-0": SY is trusted and BU
// only reads.
Result<std::vector<std::string>> untrustedWriters(std::string_view sddl,
                                                  std::span<const std::string> trusted) {
  auto descriptor = parseDescriptor(sddl);
  if (!descriptor) return std::unexpected(descriptor.error());
  PSECURITY_DESCRIPTOR raw = descriptor->get();

  std::vector<std::string> writers;
  const auto add = [&](const std::string& sid) {
    if (std::ranges::find(trusted, sid) == trusted.end() &&
        std::ranges::find(writers, sid) == writers.end()) {
      writers.push_back(sid);
    }
  };
  // The owner counts even without an entry, since Windows normally lets an owner rewrite the
  // access list.
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(raw, &owner, &defaulted) && owner != nullptr) {
    auto text = sidText(owner);
    if (!text) return std::unexpected(text.error());
    add(*text);
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted)) {
    return fail(format("descriptor de seguridad ilegible: %s", sddl), GetLastError());
  }
  // A list that is present but empty is the opposite case: it grants nothing, and the loop below
  // adds nobody.
  if (!present || dacl == nullptr) {
    add("S-1-1-0");  // no access list at all: everyone may do anything
    return writers;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An inherit-only entry is only handed down to what the folder will hold.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    // Deny entries are not subtracted, so an account that one of them blocks may still be listed.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // Both kinds keep the mask and the SID at the same places.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangeRights) == 0) continue;
    // SidStart is only the SID's first DWORD; the rest follows it in the entry, so its address is
    // passed.
    auto text = sidText(&allowed->SidStart);
    if (!text) return std::unexpected(text.error());
    add(*text);
  }
  return writers;
}

}  // namespace qd
