#include "tests/support/script_host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"

namespace qd::test {
namespace {

// Wine runs its builtin programs whatever file lies in the system directory, unless the
// prefix says to run the file ("native").
constexpr wchar_t kOverrides[] = L"Software\\Wine\\DllOverrides";

void setNativeOverride(bool native) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open HKCU\\Software\\Wine\\DllOverrides";
    return;
  }
  if (native) {
    static constexpr wchar_t kNative[] = L"native";
    RegSetValueExW(key, L"cscript.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative), sizeof kNative);
  } else {
    RegDeleteValueW(key, L"cscript.exe");
  }
  RegCloseKey(key);
}

}  // namespace

ScriptHost::ScriptHost(Kind kind)
    : path_(joinPath(systemDirectory(), "cscript.exe")),
      saved_(path_ + ".wine"),
      recordsVariable_("QD_CSCRIPT_RECORDS", records_.path()) {
  // Wine's own file is kept beside it until the guard goes; a saved copy already there is
  // the original that a run cut short left behind.
  if (!exists(saved_)) writeText(saved_, readText(path_));
  removeTree(path_);
  switch (kind) {
    case Kind::standIn:
      writeText(path_, readText(QD_CSCRIPT_STANDIN));
      setNativeOverride(true);
      break;
    case Kind::absent:
      break;
    case Kind::unstartable:
      makeDirectory(path_);
      break;
  }
}

ScriptHost::~ScriptHost() {
  setNativeOverride(false);
  removeTree(path_);
  if (moveReplace(saved_, path_)) return;
  ADD_FAILURE() << "cannot put Wine's cscript.exe back from " << saved_;
}

void ScriptHost::failWith(int exitCode, std::string_view output) {
  writeText(records_ / "exit.txt", std::to_string(exitCode) + "\n" + std::string(output));
}

std::string ScriptHost::record(std::string_view name) const {
  return readFile(records_ / name).value_or("");
}

std::string ScriptHost::arguments() const { return record("arguments.txt"); }
std::string ScriptHost::scriptBytes() const { return record("script.bin"); }
std::string ScriptHost::scriptAccess() const { return record("access.txt"); }
std::string ScriptHost::showWindow() const { return record("show.txt"); }

}  // namespace qd::test
