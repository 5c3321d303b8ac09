/*
 * Redirects the current user's desktop and Start-menu programs folders by writing two registry
 * values, and writes the defaults back on destruction. The earlier values are not saved, so nested
 * guards would not restore each other's folders.
 */
#include "tests/support/shell_folders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd::test {
namespace {

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void setFolderValue(const wchar_t* name, const std::wstring& value) {
  // The byte count includes the terminator: a path of 10 characters is stored as 22 bytes. The
  // expandable type is what lets the destructor's %USERPROFILE% be resolved by readers.
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, name, REG_EXPAND_SZ, value.c_str(),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the shell folder " << toUtf8(name);
}

}  // namespace

ShellFolders::ShellFolders(const std::string& desktop, const std::string& programs) {
  makeDirectory(desktop);
  makeDirectory(programs);
  setFolderValue(L"Desktop", toWide(desktop));
  setFolderValue(L"Programs", toWide(programs));
}

// Back to the prefix's own folders, also after a run that was cut short left others behind.
ShellFolders::~ShellFolders() {
  setFolderValue(L"Desktop", L"%USERPROFILE%\\Desktop");
  setFolderValue(L"Programs", L"%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
}

}  // namespace qd::test
