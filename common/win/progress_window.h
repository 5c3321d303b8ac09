// The window behind WindowsDesktop::progress(): a caption with the product's name and icon,
// one line of text and a bar. No buttons, no close box; an ordinary window, never topmost,
// centred on the work area of the main screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qd {

class ProgressWindow {
 public:
  // Null when user32 or gdi32 cannot give a window: the work then goes on without one.
  static std::unique_ptr<ProgressWindow> open();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  ~ProgressWindow();

  // Shows the window with these figures (on the first call, it appears), then handles every
  // message waiting for this thread, the repaint included.
  void show(std::string_view text, std::uint64_t done, std::uint64_t total);

 private:
  ProgressWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void paint();

  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  bool visible_ = false;
  std::wstring text_;
  std::uint64_t done_ = 0, total_ = 0;
};

}  // namespace qd
