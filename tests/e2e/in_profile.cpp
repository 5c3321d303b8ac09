// Starts a program as if a user with a profile of their own had started it: Wine gives every
// program started from Linux the prefix's own profile, whatever the Linux environment says,
// so the road's programs are started from here, inside Wine.
//
//   in_profile.exe HOME WORKDIR PROGRAM [ARGUMENT...]
//
// Sets USERPROFILE=HOME and the folders below it that Windows derives from it (LOCALAPPDATA,
// APPDATA, TEMP, TMP, ProgramFiles, ProgramFiles(x86)), starts PROGRAM in WORKDIR with the
// arguments, waits for its end and ends with its exit status (255 when it could not start).
#include <windows.h>

#include <filesystem>
#include <string>

#include "common/process.h"
#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 255;
  const std::wstring home = argv[1];
  const std::pair<const wchar_t*, std::wstring> variables[] = {
      {L"USERPROFILE", home},
      {L"LOCALAPPDATA", home + L"\\AppData\\Local"},
      {L"APPDATA", home + L"\\AppData\\Roaming"},
      {L"TEMP", home + L"\\AppData\\Local\\Temp"},
      {L"TMP", home + L"\\AppData\\Local\\Temp"},
      {L"ProgramFiles", home + L"\\Program Files"},
      {L"ProgramFiles(x86)", home + L"\\Program Files (x86)"},
  };
  for (const auto& [name, value] : variables) SetEnvironmentVariableW(name, value.c_str());
  std::error_code ignored;  // a missing temporary folder shows up in the program's own errors
  std::filesystem::create_directories(home + L"\\AppData\\Local\\Temp", ignored);

  std::vector<std::string> arguments;
  for (int i = 4; i < argc; ++i) arguments.push_back(qd::toUtf8(argv[i]));
  std::wstring line = qd::toWide(qd::commandLine(qd::toUtf8(argv[3]), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[3], line.data(), nullptr, nullptr, FALSE, 0, nullptr, argv[2], &startup,
                      &process)) {
    return 255;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
