/*
 * Pulls the icons, manifest and resource type names out of a built program, reads an .ico file's
 * images into the same IconImage form, and runs a program for its exit code. Both icon readers
 * walk a 6-byte header and then fixed-size entries; a program's entries lead to their images by
 * resource id, a file's by offset. A program or .ico file that cannot be opened gives empty
 * results, not an error.
 */
#include "tests/support/executable_resources.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "common/files/fs.h"
#include "common/base/text.h"

namespace qd::test {
namespace {

#pragma pack(push, 2)
// The 2-byte packing keeps this at its stored 14 bytes (4 + 4 + 4 + 2); default alignment would
// pad it to 16 and misread the entries after the first.
struct GroupEntry {  // GRPICONDIRENTRY
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct FileEntry {  // ICONDIRENTRY of an .ico file
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes, imageOffset;
};
#pragma pack(pop)

// Returns a copy, so the bytes outlive FreeLibrary; a resource that is not found gives an empty
// string.
std::string resourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  return std::string(data, SizeofResource(module, found));
}

BOOL CALLBACK collectType(HMODULE, LPWSTR type, LONG_PTR param) {
  auto& types = *reinterpret_cast<std::vector<std::string>*>(param);
  static const std::map<ULONG_PTR, std::string> names{
      {3, "ICON"}, {14, "GROUP_ICON"}, {24, "MANIFEST"}, {16, "VERSION"}};
  // A type is either a number carried in the pointer itself or a real string, so the pointer may
  // be followed only in the second case. Type 14 is listed as "GROUP_ICON", type 10 as "10".
  if (IS_INTRESOURCE(type)) {
    const auto id = reinterpret_cast<ULONG_PTR>(type);
    types.push_back(names.contains(id) ? names.at(id) : std::to_string(id));
  } else {
    types.push_back(toUtf8(type));
  }
  return TRUE;
}

BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(param)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

int pixels(BYTE stored) { return stored == 0 ? 256 : stored; }

}  // namespace

ExecutableResources readResources(const std::string& exePath) {
  ExecutableResources out;
  // Mapped as data, the program is read without any of its code running.
  HMODULE module = LoadLibraryExW(toWide(exePath).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return out;
  EnumResourceTypesW(module, collectType, reinterpret_cast<LONG_PTR>(&out.types));

  std::vector<ULONG_PTR> groups;
  EnumResourceNamesW(module, RT_GROUP_ICON, collectName, reinterpret_cast<LONG_PTR>(&groups));
  out.iconGroups = static_cast<int>(groups.size());
  if (!groups.empty()) {
    const std::string group =
        resourceBytes(module, RT_GROUP_ICON, reinterpret_cast<LPCWSTR>(groups.front()));
    const WORD count = group.size() >= 6 ? *reinterpret_cast<const WORD*>(group.data() + 4) : 0;
    // Stops at the header's count or at the last entry that fits whole: two entries need 6 + 2 *
    // 14 = 34 bytes, so a 33-byte group gives one.
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupEntry) <= group.size(); ++i) {
      GroupEntry entry;
      std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
      out.icons.push_back({pixels(entry.width), entry.bitCount,
                           resourceBytes(module, RT_ICON, MAKEINTRESOURCEW(entry.id))});
    }
  }
  out.manifest = resourceBytes(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  FreeLibrary(module);
  return out;
}

std::vector<IconImage> readIcoFile(const std::string& icoPath) {
  std::vector<IconImage> images;
  const std::string ico = readFile(icoPath).value_or("");
  if (ico.size() < 6) return images;
  WORD count;
  std::memcpy(&count, ico.data() + 4, sizeof count);
  for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(FileEntry) <= ico.size(); ++i) {
    FileEntry entry;
    std::memcpy(&entry, ico.data() + 6 + i * sizeof(FileEntry), sizeof entry);
    if (entry.imageOffset + entry.bytesInRes > ico.size()) break;
    images.push_back({pixels(entry.width), entry.bitCount, ico.substr(entry.imageOffset, entry.bytesInRes)});
  }
  return images;
}

int runProgram(const std::string& exePath, const std::vector<std::pair<std::string, std::string>>& env) {
  // Set in this process, the variables reach the program by inheritance, since CreateProcessW gets
  // no environment block.
  for (const auto& [name, value] : env) SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
  std::wstring commandLine = L"\"" + toWide(exePath) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  if (!started) return -1;
  CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    // An overrunning program is ended here, not left to hold files and ports after the test.
    TerminateProcess(process.hProcess, code);
    // TerminateProcess can return before the program is gone; this wait makes sure it has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace qd::test
