// The window behind WindowsDesktop::progress(): a caption with the product's name and icon,
// one line of text and a bar. No buttons; its close box does nothing unless the work said the
// user may give up the wait, and then closing it hides it and is reported; an ordinary window, never topmost,
// centred on the work area of the main screen. Its layout, font and bar follow the scaling of
// the monitor it is on, also when the user takes it to a monitor of another scaling.
//
// The window lives on a thread of its own that does nothing but handle its messages, so it
// answers Windows at once however long the work goes without reporting (a stalled download,
// one large file being copied). The work only hands over its figures; it never waits for the
// window, and the window never waits for the work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/base/sync.h"

namespace qd {

class ProgressWindow {
 public:
  // Null when user32 or gdi32 cannot give a window: the work then goes on without one.
  static std::unique_ptr<ProgressWindow> open();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  // Returns once the window is gone and its thread has ended.
  ~ProgressWindow();

  // Hands over these figures; the window shows them (on the first call, it appears) as soon
  // as its thread gets to it. Never blocks on the window.
  void show(std::string_view text, std::uint64_t done, std::uint64_t total, bool closable = false);
  // True once the user closed a closable window.
  bool closed();

 private:
  struct Figures {
    std::wstring text;
    std::uint64_t done = 0, total = 0;
    bool closable = false;
    bool operator==(const Figures&) const = default;
  };

  ProgressWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  // The window thread: creates the window, tells open() how that went, then pumps.
  struct Created;
  void run(Created& created);
  bool create();
  // The font and the line's height at `dpi` dots per inch.
  void useDpi(int dpi);
  // WM_DPICHANGED: re-laid out at `dpi`, in the rectangle Windows suggests.
  void moveToDpi(int dpi, const RECT& suggested);
  void takeFigures();
  void paint();

  std::thread thread_;
  HWND window_ = nullptr;  // written by the window thread before open() returns

  // Owned by the window thread.
  HFONT font_ = nullptr;
  int dpi_ = 96;
  int textHeight_ = 0;
  bool visible_ = false;
  Figures shown_;

  // Handed over by the work. Windows' slim lock: a standard mutex that two threads lock first
  // together can fail under winpthreads (and end the program).
  Mutex mutex_;
  Figures posted_;
  bool notified_ = false;  // a notice is on its way to the window thread
  bool closed_ = false;    // the user closed a closable window
};

}  // namespace qd
