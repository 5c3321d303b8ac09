// What the programs show, start and announce through the Windows shell: message boxes,
// ShellExecuteW and SHChangeNotify. The drivers receive it as an interface so tests can record
// every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace qd {

// Message box types; each has a single OK button.
inline constexpr unsigned kBoxError = 0x10;        // MB_ICONERROR
inline constexpr unsigned kBoxWarning = 0x30;      // MB_ICONWARNING
inline constexpr unsigned kBoxInformation = 0x40;  // MB_ICONINFORMATION

// A question: Yes and No buttons, the question icon, No as the default button.
inline constexpr unsigned kBoxQuestion = 0x4 | 0x20 | 0x100;  // MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2

inline constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// SHChangeNotify's event and flags for "file associations or icons changed".
inline constexpr long kShellAssociationsChanged = 0x08000000;  // SHCNE_ASSOCCHANGED
inline constexpr unsigned kShellIdList = 0;                    // SHCNF_IDLIST

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Returns once the user has dismissed the box; which button closed it is not reported.
  virtual void message(std::string_view title, std::string_view text, unsigned style) = 0;
  // A Yes/No box; true only when the user pressed Yes. A box that could not be shown, or was
  // closed any other way, is a No: nothing is done on an answer nobody gave.
  virtual bool ask(std::string_view title, std::string_view text) = 0;
  virtual Status shellExecute(std::string_view verb, std::string_view file,
                              std::string_view parameters, std::string_view directory,
                              int showCommand) = 0;
  // SHChangeNotify with two null item pointers; Windows reports nothing back.
  virtual void shellChangeNotify(long event, unsigned flags) = 0;
  // A small window that shows how far long work has come: `text`, and a bar at `done` of
  // `total` (no bar when the total is unknown, 0). The first call opens it; it never asks
  // anything of the user. It closes on endProgress() and before any message box.
  virtual void progress(std::string_view text, std::uint64_t done, std::uint64_t total) = 0;
  // The same window for a wait the user may give up: its close box works, and closing it is
  // the user's answer, which progressDismissed() reports from then until endProgress().
  virtual void closableProgress(std::string_view text) = 0;
  virtual bool progressDismissed() = 0;
  virtual void endProgress() = 0;
};

// Boxes kept back while a lock that launches wait for is held: a box waits for a click, and
// no launch may wait for it. Shown in order by show(), or when this goes away; declared before
// the lock, it goes after it on every way out.
class KeptBoxes {
 public:
  explicit KeptBoxes(Desktop& desktop) : desktop_(desktop) {}
  KeptBoxes(const KeptBoxes&) = delete;
  KeptBoxes& operator=(const KeptBoxes&) = delete;
  ~KeptBoxes() { show(); }

  void add(std::string_view title, std::string_view text, unsigned style) {
    boxes_.push_back({std::string(title), std::string(text), style});
  }
  void show() {
    for (const Kept& box : boxes_) desktop_.message(box.title, box.text, box.style);
    boxes_.clear();
  }

 private:
  struct Kept {
    std::string title, text;
    unsigned style;
  };
  Desktop& desktop_;
  std::vector<Kept> boxes_;
};

class ProgressWindow;

// The real thing. user32.dll, gdi32.dll and shell32.dll are loaded by name on first use, so
// that the programs import none of them. The progress window runs on a thread of its own:
// progress() only hands it the figures, and endProgress() returns once the window is gone.
class WindowsDesktop final : public Desktop {
 public:
  WindowsDesktop();
  ~WindowsDesktop() override;
  void message(std::string_view title, std::string_view text, unsigned style) override;
  bool ask(std::string_view title, std::string_view text) override;
  Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand) override;
  void shellChangeNotify(long event, unsigned flags) override;
  void progress(std::string_view text, std::uint64_t done, std::uint64_t total) override;
  void closableProgress(std::string_view text) override;
  bool progressDismissed() override;
  void endProgress() override;

 private:
  std::unique_ptr<ProgressWindow> window_;
  // A window that could not be made (no screen to show it on) is not tried again for every
  // figure of the same work: each try costs a thread.
  bool noWindow_ = false;
};

// ShellExecuteW's result read as an unsigned number: above 32 is success.
Status shellExecuteResult(std::uintptr_t returned);

}  // namespace qd
