// Starts a program as if a user with a profile of their own had started it: Wine gives every
// program started from Linux the prefix's own profile, whatever the Linux environment says,
// so the road's programs are started from here, inside Wine.
//
//   in_profile.exe HOME WORKDIR PROGRAM [ARGUMENT...]
//
// Sets USERPROFILE=HOME and the folders below it that Windows derives from it (LOCALAPPDATA,
// APPDATA, TEMP, TMP, ProgramFiles, ProgramFiles(x86)), starts PROGRAM in WORKDIR with the
// arguments with this program's standard handles, waits for its end and ends with its exit
// status (255 when it could not start; a status above 255 is also written to the error output).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/process/process.h"
#include "common/base/text.h"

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
  // The program writes where this one does: a window program has no standard handles of its
  // own, and what the C++ runtime says before an abnormal end would be lost.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const handles[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(kinds[i]), GetCurrentProcess(), handles[i],
                    0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, argv[2], &startup,
                      &process)) {
    std::fprintf(stderr, "in_profile: %ls did not start (error %lu)\n", argv[3], GetLastError());
    return 255;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // Linux sees only the low byte of an exit status: an exception's code (0xC0000005) would
  // pass for a small number. The whole status goes to the error output.
  if (code > 255) std::fprintf(stderr, "in_profile: %ls ended with status 0x%08lX\n", argv[3], code);
  return static_cast<int>(code);
}
