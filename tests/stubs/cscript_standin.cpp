// A stand-in for the Windows Script Host's cscript.exe, for the tests of the shortcut step
// (Wine's own cscript.exe cannot report the programs folder and always ends with 0).
//
// It takes exactly "//nologo" and a script path, reads the script as the real host does (as
// UTF-16 behind a UTF-16 byte-order mark, otherwise in the ANSI code page), understands the
// assignments of the installer's shortcut script and saves the shortcut in the desktop and
// programs folders that the shell reports, joining folder and name as the script does.
//
// When QD_CSCRIPT_RECORDS names a directory, it writes there what a test checks afterwards:
// arguments.txt (one argument a line), script.bin (the script's bytes, as found) and
// show.txt (how its window was to be shown); and when that directory holds exit.txt (a status
// on the first line, output after it), it prints the output and ends with that status
// without saving anything.
#include <windows.h>

#include <map>
#include <string>

#include "common/env.h"
#include "common/fs.h"
#include "common/path.h"
#include "common/shell_link.h"
#include "common/text.h"

namespace {

HANDLE output = nullptr;

void print(std::string_view text) {
  DWORD written = 0;
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string decodeScript(const std::string& bytes) {
  if (bytes.starts_with("\xFF\xFE")) {
    std::wstring wide((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    }
    return qd::toUtf8(wide);
  }
  std::wstring wide(bytes.size(), L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? length : 0);
  return qd::toUtf8(wide);
}

// Every line of the form `<name> = "<literal>"`, the literal's doubled quotes made single.
std::map<std::string, std::string> stringAssignments(std::string_view script) {
  std::map<std::string, std::string> values;
  while (!script.empty()) {
    const size_t end = script.find('\n');
    const std::string_view line = qd::trimSpace(script.substr(0, end));
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    const size_t equals = line.find(" = \"");
    if (equals == std::string_view::npos || !line.ends_with('"')) continue;
    const std::string_view literal = line.substr(equals + 4, line.size() - equals - 5);
    std::string value;
    for (size_t i = 0; i < literal.size(); ++i) {
      value += literal[i];
      if (literal[i] == '"') ++i;
    }
    values[std::string(line.substr(0, equals))] = value;
  }
  return values;
}

void record(const std::string& records, std::string_view name, std::string_view content) {
  if (!records.empty()) (void)qd::writeFile(qd::joinPath(records, name), content);
}

int saveShortcuts(const std::string& script) {
  auto values = stringAssignments(script);
  const std::string icon = values["s.IconLocation"];
  const size_t comma = icon.rfind(',');
  if (values["name"].empty() || values["s.TargetPath"].empty() || comma == std::string::npos) {
    print("Error de compilación de Microsoft VBScript: script no reconocido\r\n");
    return 1;
  }
  const qd::ShellLink link{values["s.TargetPath"], values["s.WorkingDirectory"], icon.substr(0, comma),
                           std::stoi(icon.substr(comma + 1)), values["s.Description"]};
  for (const qd::ShellFolder folder : {qd::ShellFolder::desktop, qd::ShellFolder::programs}) {
    auto directory = qd::shellFolder(folder);
    if (!directory) {
      print(directory.error().text);
      return 1;
    }
    // folders.Item(k) & "\\" & name
    if (auto saved = qd::saveShellLink(*directory + "\\\\" + values["name"], link); !saved) {
      print(saved.error().text);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Wine's shell may start its desktop process from here, handing it our standard handles; it
  // would hold the installer's pipe open for ever. The real host hands its pipe to nobody.
  // Output goes through a private copy of the pipe's handle instead.
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &output, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(standard);
    SetStdHandle(standard, nullptr);
    CloseHandle(handle);
  }
  const std::string records = qd::getEnv("QD_CSCRIPT_RECORDS");
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += qd::toUtf8(argv[i]) + "\n";
  record(records, "arguments.txt", arguments);
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  record(records, "show.txt",
         (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : "default");

  if (argc != 3 || std::wstring_view(argv[1]) != L"//nologo") {
    print("uso: cscript //nologo script.vbs\r\n");
    return 2;
  }
  auto bytes = qd::readFile(qd::toUtf8(argv[2]));
  if (!bytes) {
    print(bytes.error().text);
    return 1;
  }
  record(records, "script.bin", *bytes);

  if (!records.empty()) {
    if (auto arranged = qd::readFile(qd::joinPath(records, "exit.txt"))) {
      const size_t end = arranged->find('\n');
      print(arranged->substr(end + 1));
      return std::stoi(arranged->substr(0, end));
    }
  }
  return saveShortcuts(decodeScript(*bytes));
}
