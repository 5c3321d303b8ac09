#include "tests/support/shell_folders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/scratch.h"

namespace qd::test {
namespace {

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring folderValue(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   nullptr, value, &size) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the shell folder " << toUtf8(name);
  }
  return value;
}

void setFolderValue(const wchar_t* name, const std::wstring& value) {
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, name, REG_EXPAND_SZ, value.c_str(),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the shell folder " << toUtf8(name);
}

}  // namespace

ShellFolders::ShellFolders(const std::string& desktop, const std::string& programs)
    : desktop_(folderValue(L"Desktop")), programs_(folderValue(L"Programs")) {
  makeDirectory(desktop);
  makeDirectory(programs);
  setFolderValue(L"Desktop", toWide(desktop));
  setFolderValue(L"Programs", toWide(programs));
}

ShellFolders::~ShellFolders() {
  setFolderValue(L"Desktop", desktop_);
  setFolderValue(L"Programs", programs_);
}

}  // namespace qd::test
