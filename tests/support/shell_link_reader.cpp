/*
 * Loads a shortcut file through COM and copies its target, working directory, icon and description
 * into a plain value. If any step up to the load fails, the result keeps its defaults with loaded
 * false.
 */
#include "tests/support/shell_link_reader.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/base/text.h"

namespace qd::test {

ReadLink readShellLink(const std::string& path) {
  ReadLink read;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shellLink = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shellLink))) &&
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(toWide(path).c_str(), STGM_READ))) {
    wchar_t text[MAX_PATH * 2] = {};
    int index = 0;
    read.loaded = true;
    if (SUCCEEDED(shellLink->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) read.link.target = toUtf8(text);
    // Emptied before each further getter, so that one which succeeds without writing cannot pass
    // on the previous field's text.
    text[0] = 0;
    if (SUCCEEDED(shellLink->GetWorkingDirectory(text, MAX_PATH * 2))) read.link.workingDirectory = toUtf8(text);
    text[0] = 0;
    if (SUCCEEDED(shellLink->GetIconLocation(text, MAX_PATH * 2, &index))) {
      read.link.iconPath = toUtf8(text);
      read.link.iconIndex = index;
    }
    text[0] = 0;
    if (SUCCEEDED(shellLink->GetDescription(text, MAX_PATH * 2))) read.link.description = toUtf8(text);
  }
  if (file != nullptr) file->Release();
  if (shellLink != nullptr) shellLink->Release();
  // The interfaces are released first, while COM is still up. Only a successful CoInitializeEx,
  // S_FALSE included, needs this balancing call.
  if (SUCCEEDED(com)) CoUninitialize();
  return read;
}

}  // namespace qd::test
