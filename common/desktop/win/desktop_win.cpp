#include <windows.h>

#include <objbase.h>

#include "common/desktop/desktop.h"
#include "common/base/text.h"
#include "common/desktop/win/progress_window.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

using MessageBoxWProc = int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteWProc = HINSTANCE WINAPI(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
using SHChangeNotifyProc = void WINAPI(LONG, UINT, LPCVOID, LPCVOID);

// Each library is loaded on the first call of one of its procedures and stays loaded.
HMODULE user32() {
  static const HMODULE module = loadSystemLibrary(L"user32.dll");
  return module;
}

HMODULE shell32() {
  static const HMODULE module = loadSystemLibrary(L"shell32.dll");
  return module;
}

}  // namespace

WindowsDesktop::WindowsDesktop() = default;
WindowsDesktop::~WindowsDesktop() = default;

void WindowsDesktop::message(std::string_view title, std::string_view text, unsigned style) {
  // A box is the only thing that asks the user to act: nothing of ours stays beside it.
  endProgress();
  static MessageBoxWProc* const messageBox = lookup<MessageBoxWProc>(user32(), "MessageBoxW");
  // Without user32 there is no way left to tell the user anything.
  if (messageBox == nullptr) return;
  messageBox(nullptr, toWide(text).c_str(), toWide(title).c_str(), style);
}

bool WindowsDesktop::ask(std::string_view title, std::string_view text) {
  endProgress();
  static MessageBoxWProc* const messageBox = lookup<MessageBoxWProc>(user32(), "MessageBoxW");
  if (messageBox == nullptr) return false;
  // Without a desktop to show it on, MessageBoxW fails at once: that too is a No.
  return messageBox(nullptr, toWide(text).c_str(), toWide(title).c_str(), kBoxQuestion) == IDYES;
}

Status WindowsDesktop::shellExecute(std::string_view verb, std::string_view file,
                                    std::string_view parameters, std::string_view directory,
                                    int showCommand) {
  static ShellExecuteWProc* const shellExecuteW =
      lookup<ShellExecuteWProc>(shell32(), "ShellExecuteW");
  if (shellExecuteW == nullptr) return fail("no se encontró ShellExecuteW en shell32.dll");
  // The shell may hand the address to a browser registered through a COM handler: COM must be
  // up on this thread (apartment-threaded, without the OLE1 DDE window), as ShellExecuteW's
  // documentation asks. A thread that has COM already keeps its own set-up.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Empty strings go in as empty strings, never as null pointers.
  const HINSTANCE result =
      shellExecuteW(nullptr, toWide(verb).c_str(), toWide(file).c_str(),
                    toWide(parameters).c_str(), toWide(directory).c_str(), showCommand);
  if (SUCCEEDED(com)) CoUninitialize();
  return shellExecuteResult(reinterpret_cast<std::uintptr_t>(result));
}

void WindowsDesktop::shellChangeNotify(long event, unsigned flags) {
  static SHChangeNotifyProc* const changeNotify =
      lookup<SHChangeNotifyProc>(shell32(), "SHChangeNotify");
  // Without it only Explorer's refresh of the icons is lost.
  if (changeNotify == nullptr) return;
  changeNotify(event, flags, nullptr, nullptr);
}

void WindowsDesktop::progress(std::string_view text, std::uint64_t done, std::uint64_t total) {
  if (!window_ && !noWindow_) {
    window_ = ProgressWindow::open();
    noWindow_ = !window_;
  }
  if (window_) window_->show(text, done, total);
}

void WindowsDesktop::closableProgress(std::string_view text) {
  if (!window_ && !noWindow_) {
    window_ = ProgressWindow::open();
    noWindow_ = !window_;
  }
  if (window_) window_->show(text, 0, 0, true);
}

bool WindowsDesktop::progressDismissed() { return window_ && window_->closed(); }

void WindowsDesktop::endProgress() {
  window_.reset();
  noWindow_ = false;
}

}  // namespace qd
