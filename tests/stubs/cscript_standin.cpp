// A stand-in for the Windows Script Host's cscript.exe, for the tests of the shortcut step
// (Wine's own cscript.exe cannot report the programs folder and always ends with 0).
//
// It takes exactly "//nologo" and a script path, reads the script as the real host does (as
// UTF-16 behind a UTF-16 byte-order mark, otherwise in the ANSI code page) and runs it, one
// statement a line. It knows only what a shortcut script is made of, and refuses anything
// else with an error and status 1, so a script that would do nothing (or something else) on
// Windows cannot pass here:
//
//   Set v = CreateObject("WScript.Shell" | "Scripting.Dictionary")
//   Set v = <shell>.CreateShortcut(<path ending in .lnk>)
//   v = <expression>
//   <dictionary>.Add <key>, <value>
//   <shortcut>.TargetPath | WorkingDirectory | IconLocation | Description = <expression>
//   <shortcut>.Save
//   For Each v In <dictionary>.Keys ... Next
//
// where an expression joins with & string literals ("" is a quote), variables,
// <shell>.SpecialFolders("Desktop" | "Programs") (the folders the shell reports),
// <dictionary>.Item(<key>) of a key it holds. Names are matched without letter case. Save
// writes the shortcut file itself, in the Shell Link format (a header, the target as the
// link's local path, description, working directory and icon location), never through the
// shell's own IShellLink.
//
// When QD_CSCRIPT_RECORDS names a directory, it writes there what a test checks afterwards:
// arguments.txt (one argument a line), script.bin (the script's bytes, as found), access.txt
// (who could open or delete the script meanwhile: scriptAccess) and show.txt (how its window
// was to be shown); and when that directory holds exit.txt (a status
// on the first line, output after it), it prints the output and ends with that status
// without running anything.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/text.h"

namespace {

HANDLE output = nullptr;

void print(std::string_view text) {
  DWORD written = 0;
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string readWhole(const std::wstring& path, bool& ok) {
  ok = false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  ok = true;
  return bytes;
}

bool writeWhole(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return CloseHandle(file) && ok;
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

// ---- the Shell Link file, written byte by byte

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A counted UTF-16 string of the link's string data.
void putCounted(std::string& out, const std::string& text) {
  const std::wstring wide = qd::toWide(text);
  put16(out, static_cast<std::uint16_t>(wide.size()));
  for (const wchar_t unit : wide) put16(out, static_cast<std::uint16_t>(unit));
}

struct Shortcut {
  std::string path, targetPath, workingDirectory, iconLocation, description;
};

std::optional<std::string> linkBytes(const Shortcut& s) {
  const size_t comma = s.iconLocation.rfind(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string iconPath = s.iconLocation.substr(0, comma);
  const int iconIndex = std::atoi(s.iconLocation.c_str() + comma + 1);

  std::string out;
  put32(out, 0x4C);  // header size
  // CLSID_ShellLink {00021401-0000-0000-C000-000000000046}
  out += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  // HasLinkInfo, HasName, HasWorkingDir, HasIconLocation, IsUnicode
  put32(out, 0x02 | 0x04 | 0x10 | 0x40 | 0x80);
  put32(out, 0);                                  // file attributes
  out += std::string(24, '\0');                   // creation, access, write times
  put32(out, 0);                                  // file size
  put32(out, static_cast<std::uint32_t>(iconIndex));
  put32(out, 1);                                  // SW_SHOWNORMAL
  put16(out, 0);                                  // hot key
  out += std::string(10, '\0');                   // reserved

  // Link info: a fixed volume and the target as local base path, in the ANSI code page and
  // in UTF-16.
  const std::wstring wideTarget = qd::toWide(s.targetPath);
  std::string ansiTarget(wideTarget.size() * 2 + 1, '\0');
  const int ansiLength = WideCharToMultiByte(CP_ACP, 0, wideTarget.data(), static_cast<int>(wideTarget.size()),
                                             ansiTarget.data(), static_cast<int>(ansiTarget.size()), nullptr, nullptr);
  ansiTarget.resize(ansiLength > 0 ? ansiLength : 0);
  std::string volume;
  put32(volume, 0x11);  // size
  put32(volume, 3);     // DRIVE_FIXED
  put32(volume, 0);     // serial number
  put32(volume, 0x10);  // label offset
  volume += '\0';       // empty label
  const std::uint32_t headerSize = 0x24;
  const std::uint32_t volumeAt = headerSize;
  const std::uint32_t baseAt = volumeAt + static_cast<std::uint32_t>(volume.size());
  const std::uint32_t suffixAt = baseAt + static_cast<std::uint32_t>(ansiTarget.size()) + 1;
  const std::uint32_t wideBaseAt = suffixAt + 1;
  const std::uint32_t wideSuffixAt = wideBaseAt + static_cast<std::uint32_t>(wideTarget.size() + 1) * 2;
  const std::uint32_t infoSize = wideSuffixAt + 2;
  put32(out, infoSize);
  put32(out, headerSize);
  put32(out, 1);  // VolumeIDAndLocalBasePath
  put32(out, volumeAt);
  put32(out, baseAt);
  put32(out, 0);  // no network location
  put32(out, suffixAt);
  put32(out, wideBaseAt);
  put32(out, wideSuffixAt);
  out += volume;
  out += ansiTarget;
  out += '\0';
  out += '\0';  // empty common path suffix
  for (const wchar_t unit : wideTarget) put16(out, static_cast<std::uint16_t>(unit));
  put16(out, 0);
  put16(out, 0);

  putCounted(out, s.description);
  putCounted(out, s.workingDirectory);
  putCounted(out, iconPath);
  put32(out, 0);  // no extra data
  return out;
}

// ---- the script

std::string folded(std::string_view name) { return qd::lowerCase(name); }

struct Value {
  enum Kind { text, shell, dictionary, shortcut, keys } kind = text;
  std::string string;
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> entries;  // a dictionary's
  std::shared_ptr<Shortcut> link;
  std::vector<std::string> list;  // keys
};

Value textValue(std::string text) {
  Value value;
  value.string = std::move(text);
  return value;
}

Value objectValue(Value::Kind kind) {
  Value value;
  value.kind = kind;
  return value;
}

struct Failure {
  std::string message;
};

class Interpreter {
 public:
  explicit Interpreter(std::string scriptPath) : scriptPath_(std::move(scriptPath)) {}

  // Runs the lines; the first failure ends the run with a message as the host prints it.
  int run(const std::vector<std::string>& lines) {
    lines_ = lines;
    // As the real host, the script is compiled before any of it runs: a loop without its end
    // runs nothing.
    if (auto failure = structure()) {
      print(scriptPath_ + "(" + std::to_string(line_ + 1) + ", 1) Microsoft VBScript compilation error: " +
            failure->message + "\r\n");
      return 1;
    }
    size_t next = 0;
    const std::optional<Failure> failure = block(next, false);
    if (failure) {
      print(scriptPath_ + "(" + std::to_string(line_ + 1) + ", 1) Microsoft VBScript runtime error: " +
            failure->message + "\r\n");
      return 1;
    }
    return 0;
  }

 private:
  // Every "For Each" closed by its "Next", and no "Next" without one.
  std::optional<Failure> structure() {
    int depth = 0;
    for (line_ = 0; line_ < lines_.size(); ++line_) {
      const std::string line = folded(qd::trimSpace(lines_[line_]));
      if (line.starts_with("for each ")) ++depth;
      if (line == "next" && --depth < 0) return Failure{"Expected statement"};
    }
    if (depth > 0) return Failure{"Expected 'Next'"};
    return std::nullopt;
  }

  // Runs statements from `at` up to the end, or up to a "Next" when `inLoop`.
  std::optional<Failure> block(size_t& at, bool inLoop) {
    while (at < lines_.size()) {
      line_ = at;
      const std::string line(qd::trimSpace(lines_[at]));
      if (line.empty()) {
        ++at;
        continue;
      }
      if (folded(line) == "next") {
        if (!inLoop) return Failure{"'Next' without 'For'"};
        return std::nullopt;
      }
      if (folded(line).starts_with("for each ")) {
        if (auto failure = forEach(at, line)) return failure;
        continue;
      }
      if (auto failure = statement(line)) return failure;
      ++at;
    }
    if (inLoop) return Failure{"'For' without 'Next'"};
    return std::nullopt;
  }

  std::optional<Failure> forEach(size_t& at, const std::string& line) {
    const std::string lower = folded(line);
    const size_t in = lower.find(" in ");
    if (in == std::string::npos) return Failure{"syntax error: " + line};
    const std::string variable(qd::trimSpace(std::string_view(line).substr(9, in - 9)));
    auto collection = expression(line.substr(in + 4));
    if (!collection) return collection.error();
    if (collection->kind != Value::keys) return Failure{"object not a collection: " + line};
    const size_t body = at + 1;
    size_t end = body;
    if (collection->list.empty()) {
      // The body still has to be well formed: find its end without running it.
      int depth = 0;
      for (end = body; end < lines_.size(); ++end) {
        const std::string l = folded(qd::trimSpace(lines_[end]));
        if (l.starts_with("for each ")) ++depth;
        if (l == "next" && depth-- == 0) break;
      }
      if (end == lines_.size()) return Failure{"'For' without 'Next'"};
    }
    for (const std::string& key : collection->list) {
      variables_[folded(variable)] = textValue(key);
      end = body;
      if (auto failure = block(end, true)) return failure;
    }
    at = end + 1;
    return std::nullopt;
  }

  std::optional<Failure> statement(const std::string& line) {
    const std::string lower = folded(line);
    if (lower.starts_with("set ")) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) return Failure{"syntax error: " + line};
      const std::string name(qd::trimSpace(std::string_view(line).substr(4, equals - 4)));
      auto value = expression(line.substr(equals + 1));
      if (!value) return value.error();
      if (value->kind == Value::text || value->kind == Value::keys) return Failure{"object required: " + line};
      if (!isName(name)) return Failure{"syntax error: " + line};
      variables_[folded(name)] = *value;
      return std::nullopt;
    }
    const size_t equals = line.find('=');
    const size_t quote = line.find('"');
    if (equals != std::string::npos && (quote == std::string::npos || equals < quote)) {
      const std::string target(qd::trimSpace(std::string_view(line).substr(0, equals)));
      auto value = expression(line.substr(equals + 1));
      if (!value) return value.error();
      if (value->kind != Value::text) return Failure{"wrong number of arguments or invalid property assignment: " + line};
      const size_t dot = target.find('.');
      if (dot == std::string::npos) {
        if (!isName(target)) return Failure{"syntax error: " + line};
        variables_[folded(target)] = *value;
        return std::nullopt;
      }
      auto object = variable(target.substr(0, dot));
      if (!object) return object.error();
      if (object->kind != Value::shortcut) return Failure{"object doesn't support this property or method: " + target};
      const std::string property = folded(target.substr(dot + 1));
      Shortcut& s = *object->link;
      if (property == "targetpath") s.targetPath = value->string;
      else if (property == "workingdirectory") s.workingDirectory = value->string;
      else if (property == "iconlocation") s.iconLocation = value->string;
      else if (property == "description") s.description = value->string;
      else return Failure{"object doesn't support this property or method: " + target};
      return std::nullopt;
    }
    // A call without parentheses: <object>.<method> [arguments]
    const size_t dot = line.find('.');
    if (dot == std::string::npos) return Failure{"type mismatch: " + line};
    const size_t space = line.find(' ', dot);
    const std::string method = folded(line.substr(dot + 1, space == std::string::npos ? std::string::npos : space - dot - 1));
    auto object = variable(line.substr(0, dot));
    if (!object) return object.error();
    if (object->kind == Value::dictionary && method == "add" && space != std::string::npos) {
      const std::string arguments = line.substr(space + 1);
      const size_t comma = topLevelComma(arguments);
      if (comma == std::string::npos) return Failure{"wrong number of arguments: " + line};
      auto key = expression(arguments.substr(0, comma));
      if (!key) return key.error();
      auto value = expression(arguments.substr(comma + 1));
      if (!value) return value.error();
      if (key->kind != Value::text || value->kind != Value::text) return Failure{"type mismatch: " + line};
      for (const auto& entry : *object->entries) {
        if (entry.first == key->string) {
          return Failure{"This key is already associated with an element of this collection"};
        }
      }
      object->entries->emplace_back(key->string, value->string);
      return std::nullopt;
    }
    if (object->kind == Value::shortcut && method == "save" && space == std::string::npos) return save(*object->link);
    return Failure{"object doesn't support this property or method: " + line};
  }

  std::optional<Failure> save(const Shortcut& s) {
    if (s.targetPath.empty()) return Failure{"a shortcut without a target: " + s.path};
    auto bytes = linkBytes(s);
    if (!bytes) return Failure{"invalid icon location: " + s.iconLocation};
    if (!writeWhole(qd::toWide(s.path), *bytes)) {
      return Failure{"Unable to save shortcut \"" + s.path + "\" (" + std::to_string(GetLastError()) + ")"};
    }
    return std::nullopt;
  }

  static bool isName(std::string_view name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
  }

  static size_t topLevelComma(std::string_view text) {
    bool quoted = false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      else if (!quoted && text[i] == '(') ++depth;
      else if (!quoted && text[i] == ')') --depth;
      else if (!quoted && depth == 0 && text[i] == ',') return i;
    }
    return std::string::npos;
  }

  std::expected<Value, Failure> variable(std::string_view name) {
    const std::string trimmed(qd::trimSpace(name));
    const auto found = variables_.find(folded(trimmed));
    if (found == variables_.end()) return std::unexpected(Failure{"Variable is undefined: '" + trimmed + "'"});
    return found->second;
  }

  // Terms joined with &.
  std::expected<Value, Failure> expression(std::string_view text) {
    std::string joined;
    size_t terms = 0;
    Value last;
    std::string_view rest = qd::trimSpace(text);
    while (true) {
      size_t end = 0;
      bool quoted = false;
      int depth = 0;
      for (; end < rest.size(); ++end) {
        if (rest[end] == '"') quoted = !quoted;
        else if (!quoted && rest[end] == '(') ++depth;
        else if (!quoted && rest[end] == ')') --depth;
        else if (!quoted && depth == 0 && rest[end] == '&') break;
      }
      if (quoted || depth != 0) return std::unexpected(Failure{"syntax error: " + std::string(text)});
      auto value = term(qd::trimSpace(rest.substr(0, end)));
      if (!value) return value;
      ++terms;
      last = *value;
      if (end < rest.size() || terms > 1) {
        if (value->kind != Value::text) return std::unexpected(Failure{"type mismatch: " + std::string(text)});
        joined += value->string;
      }
      if (end == rest.size()) break;
      rest = rest.substr(end + 1);
    }
    if (terms == 1) return last;
    return textValue(joined);
  }

  std::expected<Value, Failure> term(std::string_view text) {
    if (text.empty()) return std::unexpected(Failure{"syntax error: an empty expression"});
    if (text.front() == '"') {
      std::string value;
      size_t i = 1;
      for (; i < text.size(); ++i) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      if (i + 1 != text.size()) return std::unexpected(Failure{"syntax error: " + std::string(text)});
      return textValue(value);
    }
    // name, name.member, name.member(argument), CreateObject(argument)
    const size_t open = text.find('(');
    std::optional<Value> argument;
    std::string_view head = text;
    if (open != std::string_view::npos) {
      if (text.back() != ')') return std::unexpected(Failure{"syntax error: " + std::string(text)});
      auto inner = expression(text.substr(open + 1, text.size() - open - 2));
      if (!inner) return inner;
      if (inner->kind != Value::text) return std::unexpected(Failure{"type mismatch: " + std::string(text)});
      argument = *inner;
      head = qd::trimSpace(text.substr(0, open));
    }
    const size_t dot = head.find('.');
    if (dot == std::string_view::npos) {
      if (folded(head) == "createobject" && argument) return createObject(argument->string);
      if (argument) return std::unexpected(Failure{"type mismatch: " + std::string(text)});
      return variable(head);
    }
    auto object = variable(head.substr(0, dot));
    if (!object) return object;
    const std::string member = folded(head.substr(dot + 1));
    if (object->kind == Value::shell && member == "specialfolders" && argument) return specialFolder(argument->string);
    if (object->kind == Value::shell && member == "createshortcut" && argument) {
      if (!folded(argument->string).ends_with(".lnk")) {
        return std::unexpected(Failure{"The shortcut pathname must end with .lnk or .url."});
      }
      Value shortcut = objectValue(Value::shortcut);
      shortcut.link = std::make_shared<Shortcut>();
      shortcut.link->path = argument->string;
      return shortcut;
    }
    if (object->kind == Value::dictionary && member == "item" && argument) {
      for (const auto& entry : *object->entries) {
        if (entry.first == argument->string) return textValue(entry.second);
      }
      return std::unexpected(Failure{"no such key: " + argument->string});
    }
    if (object->kind == Value::dictionary && member == "keys" && !argument) {
      Value keys = objectValue(Value::keys);
      for (const auto& entry : *object->entries) keys.list.push_back(entry.first);
      return keys;
    }
    return std::unexpected(Failure{"object doesn't support this property or method: " + std::string(text)});
  }

  static std::expected<Value, Failure> createObject(const std::string& progId) {
    if (folded(progId) == "wscript.shell") return objectValue(Value::shell);
    if (folded(progId) == "scripting.dictionary") {
      Value dictionary = objectValue(Value::dictionary);
      dictionary.entries = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
      return dictionary;
    }
    return std::unexpected(Failure{"ActiveX component can't create object: '" + progId + "'"});
  }

  // The folders the shell reports for the two names the script may ask for.
  static std::expected<Value, Failure> specialFolder(const std::string& name) {
    int folder;
    if (folded(name) == "desktop") folder = CSIDL_DESKTOPDIRECTORY;
    else if (folded(name) == "programs") folder = CSIDL_PROGRAMS;
    else return std::unexpected(Failure{"a special folder this host does not know: \"" + name + "\""});
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) {
      return std::unexpected(Failure{"the shell has no folder \"" + name + "\""});
    }
    return textValue(qd::toUtf8(path));
  }

  std::string scriptPath_;
  std::vector<std::string> lines_;
  size_t line_ = 0;
  std::map<std::string, Value> variables_;
};

void record(const std::wstring& records, const wchar_t* name, std::string_view content) {
  if (!records.empty()) writeWhole(records + L"\\" + name, content);
}

// How the script file stood while this host ran: its access list as SDDL, then a line that
// says whether anyone could have opened it to delete or rename it ("deletable") or a handle of
// the installer kept everyone from it ("held").
std::string scriptAccess(const wchar_t* path) {
  std::string text;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) == ERROR_SUCCESS) {
    wchar_t* sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
      text = qd::toUtf8(sddl);
      LocalFree(sddl);
    }
    LocalFree(descriptor);
  }
  const HANDLE deleting = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  const bool held = deleting == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  if (deleting != INVALID_HANDLE_VALUE) CloseHandle(deleting);
  return text + (held ? "\nheld\n" : "\ndeletable\n");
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
  wchar_t recordsBuffer[MAX_PATH * 2] = {};
  const DWORD recordsLength = GetEnvironmentVariableW(L"QD_CSCRIPT_RECORDS", recordsBuffer, MAX_PATH * 2);
  const std::wstring records(recordsBuffer, recordsLength < MAX_PATH * 2 ? recordsLength : 0);
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += qd::toUtf8(argv[i]) + "\n";
  record(records, L"arguments.txt", arguments);
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  record(records, L"show.txt",
         (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : "default");

  if (argc != 3 || std::wstring_view(argv[1]) != L"//nologo") {
    print("uso: cscript //nologo script.vbs\r\n");
    return 2;
  }
  bool read = false;
  const std::string bytes = readWhole(argv[2], read);
  if (!read) {
    print("Input Error: Can not find script file \"" + qd::toUtf8(argv[2]) + "\".\r\n");
    return 1;
  }
  record(records, L"script.bin", bytes);
  record(records, L"access.txt", scriptAccess(argv[2]));

  if (!records.empty()) {
    bool arranged = false;
    const std::string exit = readWhole(records + L"\\exit.txt", arranged);
    if (arranged) {
      const size_t end = exit.find('\n');
      print(exit.substr(end + 1));
      return std::stoi(exit.substr(0, end));
    }
  }
  std::vector<std::string> lines;
  const std::string script = decodeScript(bytes);
  for (size_t at = 0; at <= script.size();) {
    const size_t end = script.find('\n', at);
    lines.push_back(script.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return Interpreter(qd::toUtf8(argv[2])).run(lines);
}
