#include <windows.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/process/process.h"
#include "common/files/fs.h"
#include "common/base/text.h"
#include "common/base/win/handle.h"
#include "common/files/win/long_path.h"

namespace qd {
namespace {

// The pipe of a captured run, and how often its child's end is looked for while it is read.
constexpr DWORD kPipeBytes = 64 * 1024;
constexpr DWORD kPollMs = 20;

// What one CreateProcessW call needs besides the command line.
struct Launch {
  DWORD flags = 0;
  const std::wstring* environment = nullptr;  // a block; null for the caller's own
  std::string workingDirectory;               // empty for the caller's own
  HANDLE input = nullptr;                     // inheritable standard handles
  HANDLE output = nullptr;
};

std::unexpected<Error> startError(std::string_view program, DWORD code) {
  return std::unexpected(systemError("iniciar", program, code));
}

Result<Handle> inheritableNullDevice(std::string_view program) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr));
  if (!device.valid()) return startError(program, GetLastError());
  return device;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.push_back(toUtf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

// A CREATE_UNICODE_ENVIRONMENT block: the entries sorted by name without regard to letter
// case, as Windows keeps its own, each ended by a NUL, the whole ended by one more.
std::wstring environmentBlock(std::vector<std::string> entries) {
  std::ranges::stable_sort(entries, [](const std::string& a, const std::string& b) {
    const std::wstring nameA = toWide(environmentName(a)), nameB = toWide(environmentName(b));
    return CompareStringOrdinal(nameA.data(), static_cast<int>(nameA.size()), nameB.data(),
                                static_cast<int>(nameB.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::string& entry : entries) {
    block += toWide(entry);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Starts `program` with exactly the standard handles of `launch` inherited: the handle list
// keeps any other inheritable handle of this process out of the child.
Result<PROCESS_INFORMATION> createProcess(std::string_view program,
                                          std::span<const std::string> arguments,
                                          const Launch& launch) {
  std::vector<HANDLE> inherited{launch.input};
  if (launch.output != launch.input) inherited.push_back(launch.output);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return startError(program, GetLastError());
  }
  const BOOL listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited.data(), inherited.size() * sizeof(HANDLE),
                                                nullptr, nullptr);
  if (!listed) {
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    return startError(program, code);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = launch.input;
  startup.StartupInfo.hStdOutput = launch.output;
  startup.StartupInfo.hStdError = launch.output;
  startup.lpAttributeList = attributes;

  const std::wstring application = toWide(program);
  std::wstring line = toWide(commandLine(program, arguments));
  const std::wstring directory = toWide(launch.workingDirectory);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(
      application.c_str(), line.data(), nullptr, nullptr, TRUE,
      launch.flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
      launch.environment != nullptr ? const_cast<wchar_t*>(launch.environment->c_str()) : nullptr,
      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &process);
  const DWORD code = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return startError(program, code);
  return process;
}

// Appends what the pipe holds now, without waiting for more.
void readAvailable(HANDLE pipe, std::string& output) {
  char buffer[kPipeBytes];
  DWORD waiting = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) || got == 0) return;
    output.append(buffer, got);
  }
}

}  // namespace

Result<Captured> runCaptured(std::string_view program, std::span<const std::string> arguments,
                             std::chrono::milliseconds limit) {
  auto input = inheritableNullDevice(program);
  if (!input) return std::unexpected(input.error());

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, kPipeBytes)) return startError(program, GetLastError());
  Handle reader(readEnd), writer(writeEnd);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

  Launch launch;
  launch.flags = CREATE_NO_WINDOW;
  launch.input = input->get();
  launch.output = writer.get();
  auto process = createProcess(program, arguments, launch);
  if (!process) return std::unexpected(process.error());
  Handle processHandle(process->hProcess), thread(process->hThread);
  // Only the child holds the write end now, so the pipe ends when the child does.
  writer.close();
  input->close();

  // The pipe is read while the child runs (it would stall on a full pipe), in short waits on
  // its end, so that the limit holds even when the child writes nothing; a program it started
  // that keeps the pipe open holds nothing up once the child itself has ended.
  Captured captured;
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
  bool ended = false;
  for (;;) {
    readAvailable(reader.get(), captured.output);
    if (ended) break;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      TerminateProcess(processHandle.get(), 1);
      WaitForSingleObject(processHandle.get(), INFINITE);
      readAvailable(reader.get(), captured.output);
      captured.outlived = limit;
      break;
    }
    ended = WaitForSingleObject(processHandle.get(),
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kPollMs))) ==
            WAIT_OBJECT_0;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(processHandle.get(), &exitCode);
  captured.exitCode = exitCode;
  return captured;
}

namespace {

// A detached start whose process and thread handles go to the caller.
Result<PROCESS_INFORMATION> startDetachedProcess(std::string_view program,
                                                 std::span<const std::string> arguments,
                                                 const DetachedStart& how) {
  auto input = inheritableNullDevice(program);
  if (!input) return std::unexpected(input.error());
  // The child gets its own inheritable copy of the output handle; the caller's stays as it was.
  Handle output;
  if (how.output != nullptr) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), how.output->nativeHandle(), GetCurrentProcess(),
                         &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return startError(program, GetLastError());
    }
    output = Handle(copy);
  }

  const std::wstring environment =
      environmentBlock(withOverrides(currentEnvironment(), how.environment));
  Launch launch;
  launch.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  launch.environment = &environment;
  launch.workingDirectory = how.workingDirectory;
  launch.input = input->get();
  launch.output = output.valid() ? output.get() : input->get();
  return createProcess(program, arguments, launch);
}

std::uint64_t asNumber(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The creation time of a process handle; 0 when it cannot be read.
std::uint64_t creationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return asNumber(created);
}

std::string imagePath(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return {};
  path.resize(length);
  return toUtf8(path);
}

}  // namespace

Status startDetached(std::string_view program, std::span<const std::string> arguments,
                     const DetachedStart& how) {
  auto process = startDetachedProcess(program, arguments, how);
  if (!process) return std::unexpected(process.error());
  CloseHandle(process->hThread);
  CloseHandle(process->hProcess);
  return {};
}

Result<WatchedProcess> startWatched(std::string_view program, std::span<const std::string> arguments,
                                    const DetachedStart& how) {
  auto process = startDetachedProcess(program, arguments, how);
  if (!process) return std::unexpected(process.error());
  CloseHandle(process->hThread);
  const ProcessIdentity identity{process->dwProcessId, creationTime(process->hProcess)};
  return WatchedProcess(process->hProcess, identity);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), identity_(other.identity_) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    identity_ = other.identity_;
  }
  return *this;
}

WatchedProcess::~WatchedProcess() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

std::optional<std::uint32_t> WatchedProcess::waitForExit(std::chrono::milliseconds limit) const {
  const auto wait = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
  if (WaitForSingleObject(handle_, wait) != WAIT_OBJECT_0) return std::nullopt;
  DWORD exitCode = 0;
  GetExitCodeProcess(handle_, &exitCode);
  return exitCode;
}

namespace {

// The process `who` opened with `access`, when it still runs as that very process and
// `isOurs` accepts its image; an invalid handle otherwise. One handle serves every check and
// what follows: the id cannot move to another process between them.
Handle openIfOurs(const ProcessIdentity& who, const std::function<bool(std::string_view)>& isOurs,
                  DWORD access, std::string& image) {
  // Another user's process cannot be opened with these rights: it is not ours either.
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | access, FALSE, who.pid));
  if (!process.valid()) return process;
  if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return Handle();
  if (creationTime(process.get()) != who.started) return Handle();
  image = imagePath(process.get());
  if (image.empty() || !isOurs(image)) return Handle();
  return process;
}

}  // namespace

bool stillRuns(const ProcessIdentity& who, const std::function<bool(std::string_view image)>& isOurs) {
  std::string image;
  return openIfOurs(who, isOurs, 0, image).valid();
}

Result<bool> endProcessIf(const ProcessIdentity& who,
                          const std::function<bool(std::string_view image)>& isOurs,
                          std::chrono::milliseconds wait) {
  std::string image;
  const Handle process = openIfOurs(who, isOurs, PROCESS_TERMINATE, image);
  if (!process.valid()) return false;
  if (!TerminateProcess(process.get(), 1)) {
    const DWORD code = GetLastError();
    // It may have ended by itself in the meantime, which is just as good.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;
    return std::unexpected(systemError("detener", image, code));
  }
  const auto limit = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  if (WaitForSingleObject(process.get(), limit) != WAIT_OBJECT_0) {
    return std::unexpected(systemError("esperar el fin de", image, WAIT_TIMEOUT));
  }
  return true;
}

bool sameFile(std::string_view a, std::string_view b) {
  const auto identify = [](std::string_view path) -> std::optional<std::tuple<DWORD, DWORD, DWORD>> {
    // No access beyond attributes: the file may be a running program.
    Handle file(CreateFileW(longPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  };
  const auto first = identify(a);
  return first && first == identify(b);
}

}  // namespace qd
