/*
 * Saves shell shortcuts through COM and looks up the user's desktop or Programs folder. For a
 * shortcut, COM is started on the thread, an IShellLinkW is filled in, and the same object's
 * IPersistFile writes it to disk. The wrapper classes release everything on each return, and a
 * failed HRESULT becomes the returned error.
 */
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/files/fs.h"
#include "common/desktop/shell_link.h"
#include "common/base/text.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

using SHGetKnownFolderPathProc = HRESULT WINAPI(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

// A COM interface pointer released when it goes out of scope.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // A copy would release the same reference a second time.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  Interface* operator->() const { return p_; }
  // For calls that hand back an interface. Use it only while the pointer is still null: what it
  // held would be overwritten without a Release.
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  Interface* p_ = nullptr;
};

// COM for the current thread while it lives; a thread already set up some other way is used
// as it is.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    // S_FALSE, for a thread already initialized the same way, counts as success and needs its
    // CoUninitialize too; RPC_E_CHANGED_MODE added no reference, so there is nothing to undo.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

// Windows describes an HRESULT as it describes a Win32 error code.
std::unexpected<Error> comError(std::string_view operation, std::string_view path, HRESULT result) {
  return std::unexpected(systemError(operation, path, static_cast<std::uint32_t>(result)));
}

}  // namespace

Status saveShellLink(std::string_view path, const ShellLink& link) {
  // Declared before the interface pointers so that it is destroyed after them: they must be
  // released while COM is still up.
  ComApartment com;
  if (FAILED(com.result())) return comError("iniciar COM para", path, com.result());
  ComPtr<IShellLinkW> shellLink;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shellLink.out());
  if (FAILED(result)) return comError("crear el acceso directo", path, result);
  // The chain stops at the first failing setter, leaving that call's HRESULT in `result` for the
  // error.
  if (FAILED(result = shellLink->SetPath(toWide(link.target).c_str())) ||
      FAILED(result = shellLink->SetWorkingDirectory(toWide(link.workingDirectory).c_str())) ||
      FAILED(result = shellLink->SetIconLocation(toWide(link.iconPath).c_str(), link.iconIndex)) ||
      FAILED(result = shellLink->SetDescription(toWide(link.description).c_str()))) {
    return comError("preparar el acceso directo", path, result);
  }
  ComPtr<IPersistFile> file;
  if (FAILED(result = shellLink->QueryInterface(IID_IPersistFile, file.out())) ||
      FAILED(result = file->Save(toWide(path).c_str(), TRUE))) {
    return comError("guardar el acceso directo", path, result);
  }
  return {};
}

Result<std::string> shellFolder(ShellFolder folder) {
  // Looked up once, on the first call; a null result is kept as well, so later calls fail the same
  // way.
  static SHGetKnownFolderPathProc* const knownFolderPath = lookup<SHGetKnownFolderPathProc>(
      loadSystemLibrary(L"shell32.dll"), "SHGetKnownFolderPath");
  if (knownFolderPath == nullptr) return fail("no se encontró SHGetKnownFolderPath en shell32.dll");
  const bool desktop = folder == ShellFolder::desktop;
  wchar_t* path = nullptr;
  const HRESULT result = knownFolderPath(desktop ? FOLDERID_Desktop : FOLDERID_Programs, 0, nullptr, &path);
  std::string found = SUCCEEDED(result) ? toUtf8(path) : std::string();
  // Freed whether or not the call succeeded, and only after the text was converted; CoTaskMemFree
  // accepts null.
  CoTaskMemFree(path);
  if (FAILED(result)) {
    return comError("consultar la carpeta", desktop ? "Desktop" : "Programs", result);
  }
  return found;
}

}  // namespace qd
