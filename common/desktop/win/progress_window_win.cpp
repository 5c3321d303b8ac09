#include "common/desktop/win/progress_window.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <type_traits>

#include "common/base/text.h"
#include "common/base/version.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

// What the window needs of user32 and gdi32, looked up once.
struct Gui {
  decltype(&RegisterClassExW) registerClass;
  decltype(&CreateWindowExW) createWindow;
  decltype(&DestroyWindow) destroyWindow;
  decltype(&DefWindowProcW) defWindowProc;
  decltype(&SetWindowLongPtrW) setWindowLongPtr;
  decltype(&GetWindowLongPtrW) getWindowLongPtr;
  decltype(&ShowWindow) showWindow;
  decltype(&InvalidateRect) invalidateRect;
  decltype(&GetMessageW) getMessage;
  decltype(&PostMessageW) postMessage;
  decltype(&PostQuitMessage) postQuitMessage;
  decltype(&TranslateMessage) translateMessage;
  decltype(&DispatchMessageW) dispatchMessage;
  decltype(&BeginPaint) beginPaint;
  decltype(&EndPaint) endPaint;
  decltype(&GetClientRect) getClientRect;
  decltype(&DrawTextW) drawText;
  decltype(&FillRect) fillRect;
  decltype(&FrameRect) frameRect;
  decltype(&GetSysColorBrush) getSysColorBrush;
  decltype(&GetSysColor) getSysColor;
  decltype(&GetSystemMetrics) getSystemMetrics;
  decltype(&SystemParametersInfoW) systemParametersInfo;
  decltype(&AdjustWindowRectEx) adjustWindowRect;
  decltype(&LoadImageW) loadImage;
  decltype(&GetDC) getDC;
  decltype(&ReleaseDC) releaseDC;
  decltype(&GetDeviceCaps) getDeviceCaps;
  decltype(&CreateFontIndirectW) createFont;
  decltype(&SelectObject) selectObject;
  decltype(&DeleteObject) deleteObject;
  decltype(&SetBkMode) setBkMode;
  decltype(&SetTextColor) setTextColor;
  decltype(&SetWindowPos) setWindowPos;
  decltype(&MonitorFromWindow) monitorFromWindow;
  decltype(&GetMonitorInfoW) getMonitorInfo;
};

// What Windows 10 (1607 and later) adds for a window on a monitor of its own scaling; each
// null where the system lacks it, and then the window takes the screen's scaling instead.
struct DpiApi {
  decltype(&GetDpiForWindow) dpiForWindow;
  decltype(&AdjustWindowRectExForDpi) adjustWindowRectForDpi;
  decltype(&SystemParametersInfoForDpi) systemParametersInfoForDpi;
};

template <class Proc>
Proc* find(HMODULE module, const char* name, bool& complete) {
  Proc* proc = lookup<Proc>(module, name);
  if (proc == nullptr) complete = false;
  return proc;
}

// Null when user32.dll, gdi32.dll or one of the procedures is missing.
const Gui* gui() {
  static const Gui* const loaded = []() -> const Gui* {
    const HMODULE u = loadSystemLibrary(L"user32.dll");
    const HMODULE g = loadSystemLibrary(L"gdi32.dll");
    bool ok = true;
#define QD_FIND(module, name) find<std::remove_pointer_t<decltype(&name)>>(module, #name, ok)
    static const Gui table{
        QD_FIND(u, RegisterClassExW),     QD_FIND(u, CreateWindowExW),
        QD_FIND(u, DestroyWindow),        QD_FIND(u, DefWindowProcW),
        QD_FIND(u, SetWindowLongPtrW),    QD_FIND(u, GetWindowLongPtrW),
        QD_FIND(u, ShowWindow),           QD_FIND(u, InvalidateRect),
        QD_FIND(u, GetMessageW),          QD_FIND(u, PostMessageW),
        QD_FIND(u, PostQuitMessage),      QD_FIND(u, TranslateMessage),
        QD_FIND(u, DispatchMessageW),     QD_FIND(u, BeginPaint),
        QD_FIND(u, EndPaint),             QD_FIND(u, GetClientRect),
        QD_FIND(u, DrawTextW),            QD_FIND(u, FillRect),
        QD_FIND(u, FrameRect),            QD_FIND(u, GetSysColorBrush),
        QD_FIND(u, GetSysColor),          QD_FIND(u, GetSystemMetrics),
        QD_FIND(u, SystemParametersInfoW), QD_FIND(u, AdjustWindowRectEx),
        QD_FIND(u, LoadImageW),           QD_FIND(u, GetDC),
        QD_FIND(u, ReleaseDC),            QD_FIND(g, GetDeviceCaps),
        QD_FIND(g, CreateFontIndirectW),  QD_FIND(g, SelectObject),
        QD_FIND(g, DeleteObject),         QD_FIND(g, SetBkMode),
        QD_FIND(g, SetTextColor),         QD_FIND(u, SetWindowPos),
        QD_FIND(u, MonitorFromWindow),    QD_FIND(u, GetMonitorInfoW),
    };
#undef QD_FIND
    return ok ? &table : nullptr;
  }();
  return loaded;
}

const DpiApi& dpiApi() {
  static const DpiApi loaded = [] {
    const HMODULE u = loadSystemLibrary(L"user32.dll");
#define QD_LOOKUP(name) lookup<std::remove_pointer_t<decltype(&name)>>(u, #name)
    return DpiApi{QD_LOOKUP(GetDpiForWindow), QD_LOOKUP(AdjustWindowRectExForDpi),
                  QD_LOOKUP(SystemParametersInfoForDpi)};
#undef QD_LOOKUP
  }();
  return loaded;
}

constexpr wchar_t kClassName[] = L"QuilveraDoProgress";
// From the work to the window thread: new figures wait in the window; the window must go.
constexpr UINT kFiguresMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;
constexpr int kProgramIcon = 1;  // the icon group every program of ours carries

// Layout at 96 dots per inch; scaled to the window's monitor.
constexpr int kClientWidth = 420, kMargin = 18, kGap = 12, kBarHeight = 16;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

int scaled(int length, int dpi) { return MulDiv(length, dpi, 96); }

// The scaling of the whole screen, as every Windows reports it.
int screenDpi(const Gui& api) {
  int dpi = 96;
  if (const HDC screen = api.getDC(nullptr)) {
    dpi = api.getDeviceCaps(screen, LOGPIXELSY);
    api.releaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : 96;
}

// The scaling of the monitor `window` is on.
int windowDpi(const Gui& api, HWND window) {
  if (const auto dpiFor = dpiApi().dpiForWindow) {
    if (const UINT dpi = dpiFor(window); dpi > 0) return static_cast<int>(dpi);
  }
  return screenDpi(api);
}

// The font of message boxes at `dpi`; its height also sets the height of the window's line.
LOGFONTW messageFont(const Gui& api, int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (const auto forDpi = dpiApi().systemParametersInfoForDpi;
      forDpi != nullptr &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    return metrics.lfMessageFont;
  }
  // Without it, the font comes at the screen's scaling: brought to the window's.
  if (!api.systemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return {};
  LOGFONTW font = metrics.lfMessageFont;
  font.lfHeight = MulDiv(font.lfHeight, dpi, screenDpi(api));
  return font;
}

bool registerClass(const Gui& api, WNDPROC procedure) {
  static const bool registered = [&] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto icon = [&](int metric) {
      return static_cast<HICON>(api.loadImage(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                              api.getSystemMetrics(metric),
                                              api.getSystemMetrics(metric + 1), 0));
    };
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_NOCLOSE;  // the close box and Alt+F4 are disabled
    type.lpfnWndProc = procedure;
    type.hInstance = instance;
    type.hIcon = icon(SM_CXICON);
    type.hIconSm = icon(SM_CXSMICON);
    type.hbrBackground = api.getSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = kClassName;
    return api.registerClass(&type) != 0;
  }();
  return registered;
}

}  // namespace

// How the window's creation went, handed from its thread to open().
struct ProgressWindow::Created {
  Mutex mutex;
  ConditionVariable answered;
  std::optional<bool> made;
};

std::unique_ptr<ProgressWindow> ProgressWindow::open() {
  const Gui* api = gui();
  if (api == nullptr || !registerClass(*api, &ProgressWindow::procedure)) return nullptr;
  std::unique_ptr<ProgressWindow> self(new ProgressWindow);
  // Shared with the thread, which may still be leaving the lock when the answer is read here.
  // Not std::promise: its inner mutex, locked first by both threads at once, can fail under
  // winpthreads.
  auto created = std::make_shared<Created>();
  self->thread_ = std::thread([created, window = self.get()] { window->run(*created); });
  bool made = false;
  {
    std::unique_lock<Mutex> lock(created->mutex);
    created->answered.wait(lock, [&] { return created->made.has_value(); });
    made = *created->made;
  }
  if (!made) {
    self->thread_.join();
    return nullptr;
  }
  return self;
}

ProgressWindow::~ProgressWindow() {
  // A window that could not be made (no screen) has had its thread joined by open() already.
  if (!thread_.joinable()) return;
  // Windows lets only the window's own thread destroy it.
  gui()->postMessage(window_, kCloseMessage, 0, 0);
  thread_.join();
}

void ProgressWindow::run(Created& created) {
  // The thread only answers messages, briefly; ahead of the work's threads it keeps answering
  // even while they take every processor.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  const bool made = create();
  {
    std::lock_guard<Mutex> lock(created.mutex);
    created.made = made;
  }
  created.answered.notify_one();
  if (!made) return;
  const Gui& api = *gui();
  MSG message;
  while (api.getMessage(&message, nullptr, 0, 0) > 0) {
    api.translateMessage(&message);
    api.dispatchMessage(&message);
  }
  if (font_ != nullptr) api.deleteObject(font_);
}

bool ProgressWindow::create() {
  const Gui& api = *gui();
  // Made hidden on the main screen first: only a window can say which scaling it is under.
  const std::wstring title = toWide(kBoxTitle);
  window_ = api.createWindow(0, kClassName, title.c_str(), kStyle, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;
  useDpi(windowDpi(api, window_));

  // Centred on the work area of its monitor, as tall as the line and the bar need.
  RECT frame{0, 0, scaled(kClientWidth, dpi_),
             scaled(2 * kMargin + kGap + kBarHeight, dpi_) + textHeight_};
  if (const auto adjustForDpi = dpiApi().adjustWindowRectForDpi) {
    adjustForDpi(&frame, kStyle, FALSE, 0, static_cast<UINT>(dpi_));
  } else {
    api.adjustWindowRect(&frame, kStyle, FALSE, 0);
  }
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT work{0, 0, api.getSystemMetrics(SM_CXSCREEN), api.getSystemMetrics(SM_CYSCREEN)};
  if (api.getMonitorInfo(api.monitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    work = monitor.rcWork;
  }
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  api.setWindowPos(window_, nullptr, x, y, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  return true;
}

void ProgressWindow::useDpi(int dpi) {
  const Gui& api = *gui();
  dpi_ = dpi;
  const LOGFONTW font = messageFont(api, dpi);
  if (font_ != nullptr) api.deleteObject(font_);
  font_ = font.lfHeight != 0 ? api.createFont(&font) : nullptr;
  textHeight_ = font.lfHeight != 0 ? std::abs(font.lfHeight) * 3 / 2 : scaled(20, dpi);
}

void ProgressWindow::moveToDpi(int dpi, const RECT& suggested) {
  useDpi(dpi);
  // Where Windows suggests: the same place at the new scaling, on the monitor the user took
  // the window to.
  const Gui& api = *gui();
  api.setWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  api.invalidateRect(window_, nullptr, TRUE);
}

bool ProgressWindow::closed() {
  std::lock_guard<Mutex> lock(mutex_);
  return closed_;
}

void ProgressWindow::show(std::string_view text, std::uint64_t done, std::uint64_t total, bool closable) {
  Figures figures{toWide(text), done, total, closable};
  bool notify = false;
  {
    std::lock_guard<Mutex> lock(mutex_);
    posted_ = std::move(figures);
    notify = !std::exchange(notified_, true);
  }
  // One notice at a time: however fast the work reports, the window's queue holds at most
  // one, and the window reads the latest figures when it gets to it.
  if (notify) gui()->postMessage(window_, kFiguresMessage, 0, 0);
}

void ProgressWindow::takeFigures() {
  Figures figures;
  {
    std::lock_guard<Mutex> lock(mutex_);
    figures = posted_;
    notified_ = false;
  }
  const Gui& api = *gui();
  if (figures != shown_) {
    shown_ = std::move(figures);
    api.invalidateRect(window_, nullptr, FALSE);
  }
  // Shown once: from then on the window stays where the user put it. On top, but never
  // activated: it asks nothing of the user, so it takes the keyboard from no one (a box, or
  // whatever the user is typing into), and its first showing is a short one for its thread.
  if (!visible_) {  // also once closed: a closed window stays hidden
    api.showWindow(window_, SW_SHOWNOACTIVATE);
    visible_ = true;
  }
}

LRESULT CALLBACK ProgressWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  const Gui& api = *gui();
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    api.setWindowLongPtr(window, GWLP_USERDATA,
                         reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ProgressWindow*>(api.getWindowLongPtr(window, GWLP_USERDATA));
  switch (message) {
    case WM_CLOSE:
      // The work decides when the window goes, unless it asked whether the user gives up the
      // wait: then the window hides at once and the work hears the answer.
      if (self != nullptr && self->shown_.closable) {
        {
          std::lock_guard<Mutex> lock(self->mutex_);
          self->closed_ = true;
        }
        api.showWindow(window, SW_HIDE);
      }
      return 0;
    case kFiguresMessage:
      if (self != nullptr) self->takeFigures();
      return 0;
    case kCloseMessage:
      api.destroyWindow(window);
      return 0;
    case WM_DESTROY:
      api.postQuitMessage(0);
      return 0;
    case WM_GETFONT:  // what the line is written in, for whoever reads the window
      return self != nullptr ? reinterpret_cast<LRESULT>(self->font_) : 0;
    case WM_DPICHANGED:
      if (self != nullptr && l != 0) {
        self->moveToDpi(LOWORD(w), *reinterpret_cast<const RECT*>(l));
        return 0;
      }
      break;
    case WM_PAINT:
      if (self != nullptr) {
        self->paint();
        return 0;
      }
      break;
  }
  return api.defWindowProc(window, message, w, l);
}

void ProgressWindow::paint() {
  const Gui& api = *gui();
  PAINTSTRUCT ps;
  const HDC dc = api.beginPaint(window_, &ps);
  RECT client;
  api.getClientRect(window_, &client);
  api.fillRect(dc, &client, api.getSysColorBrush(COLOR_BTNFACE));

  const int margin = scaled(kMargin, dpi_), gap = scaled(kGap, dpi_);
  const int bar = scaled(kBarHeight, dpi_);
  RECT line{client.left + margin, client.top + margin, client.right - margin,
            client.bottom - margin - gap - bar};
  const HGDIOBJ oldFont = font_ != nullptr ? api.selectObject(dc, font_) : nullptr;
  api.setBkMode(dc, TRANSPARENT);
  api.setTextColor(dc, api.getSysColor(COLOR_BTNTEXT));
  api.drawText(dc, shown_.text.c_str(), static_cast<int>(shown_.text.size()), &line,
               DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (oldFont != nullptr) api.selectObject(dc, oldFont);

  if (shown_.total > 0) {
    RECT track{line.left, client.bottom - margin - bar, line.right, client.bottom - margin};
    api.frameRect(dc, &track, api.getSysColorBrush(COLOR_BTNSHADOW));
    RECT filled{track.left + 1, track.top + 1, track.right - 1, track.bottom - 1};
    const std::uint64_t shown = std::min(shown_.done, shown_.total);
    filled.right = filled.left +
                   static_cast<int>(static_cast<std::uint64_t>(filled.right - filled.left) *
                                    shown / shown_.total);
    api.fillRect(dc, &filled, api.getSysColorBrush(COLOR_HIGHLIGHT));
  }
  api.endPaint(window_, &ps);
}

}  // namespace qd
