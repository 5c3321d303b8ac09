// What a user sees at one display scaling: runs a slowed download's progress through the
// installer's own desktop and clock and, while the window shows 12.3 MB of 31.8 MB, checks how
// it stands, measures it and photographs the screen; tells it that it went to a monitor of 1.5
// times the scaling and measures it again; then shows the completion box, measures and
// photographs it and presses its button:
//   progress_shot.exe DPI OUT
// DPI is the scaling the prefix was given. OUT gets progress-DPI.png and box-DPI.png, the
// figures (figures-DPI.txt, "name value…" lines, pixels) and result-DPI.txt: "ok", or one line
// per fault. Run by progress_screenshot.sh under Xvfb, which compares the figures of two runs.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/desktop/desktop.h"
#include "common/desktop/progress.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "installer/progress_texts.h"

namespace {

constexpr std::uint64_t kTotal = 33'344'717;       // 31.8 MB
constexpr std::uint64_t kPictured = 12'897'485;    // 12.3 MB
constexpr std::uint64_t kPiece = 64 * 1024;
const wchar_t kTitle[] = L"Quilv\u00e9ra Do v1.26.6";
// A box of a few lines, each short enough for Wine to keep it whole at both scalings (how
// it breaks a longer line depends on the screen's width, not on the scaling).
constexpr char kBoxText[] =
    "ACTUALIZACIÓN COMPLETADA.\n\nSe conservaron los datos,\nla licencia y los sellos.";

using Faults = std::vector<std::string>;

// A part of the screen, as 0x00RRGGBB pixels row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
};

Pixels grab(const RECT& area) {
  Pixels pixels{area.right - area.left, area.bottom - area.top, {}};
  if (pixels.width <= 0 || pixels.height <= 0) return {};
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, pixels.width, pixels.height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, area.left, area.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), pixels.width, -pixels.height, 1, 32, BI_RGB, 0, 0,
                    0, 0, 0};
  pixels.rgb.resize(static_cast<size_t>(pixels.width) * pixels.height);
  const int rows =
      GetDIBits(memory, bitmap, 0, pixels.height, pixels.rgb.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (rows != pixels.height) return {};
  for (std::uint32_t& p : pixels.rgb) p &= 0xFFFFFF;
  return pixels;
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(v >> shift));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The whole screen as an RGB PNG file.
bool photographScreen(const std::wstring& path) {
  const Pixels screen =
      grab({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
  if (screen.rgb.empty()) return false;
  std::string raw;
  for (int y = 0; y < screen.height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < screen.width; ++x) {
      const std::uint32_t p = screen.rgb[static_cast<size_t>(y) * screen.width + x];
      raw.append({static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)});
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  for (const int v : {screen.width, screen.height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

// Where the text is drawn inside `area` (screen coordinates): the box around every dark grey
// pixel, relative to the area. Dark grey only: the bar's blue and its grey frame are not text.
struct Ink {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive; all 0 when none
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

Ink inkIn(const RECT& area) {
  const Pixels pixels = grab(area);
  Ink ink{pixels.width, pixels.height, 0, 0};
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const std::uint32_t p = pixels.rgb[static_cast<size_t>(y) * pixels.width + x];
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (std::max({r, g, b}) < 0x70 && std::max({r, g, b}) - std::min({r, g, b}) < 0x30) {
        ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
               std::max(ink.bottom, y + 1)};
      }
    }
  }
  return ink.right == 0 ? Ink{} : ink;
}

RECT clientOnScreen(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

// The font a window says it writes in: its height (the em, in pixels) and the width `text`
// takes in it.
struct FontFigures {
  int height = 0, textWidth = 0;
};

FontFigures fontOf(HWND window, const std::wstring& text) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  LOGFONTW described{};
  if (font == nullptr || GetObjectW(font, sizeof described, &described) == 0) return {};
  const HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  return {std::abs(described.lfHeight), static_cast<int>(extent.cx)};
}

void repaint(HWND window) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
  Sleep(200);  // drawn by the window's own thread
}

int widthOf(const RECT& r) { return r.right - r.left; }
int heightOf(const RECT& r) { return r.bottom - r.top; }

class Figures {
 public:
  void add(const char* name, int a, int b) { text_ += std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + "\n"; }
  void add(const char* name, int a) { text_ += std::string(name) + " " + std::to_string(a) + "\n"; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// How the shown progress window stands, and what it measures: every fault as a line.
void inspectProgress(HWND window, int dpi, const std::wstring& text, Figures& figures,
                     Faults& faults) {
  const auto expect = [&](bool holds, const std::string& fault) {
    if (!holds) faults.push_back(fault);
  };
  expect(IsWindowVisible(window), "the window is not visible");
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
  expect((extended & WS_EX_TOPMOST) == 0, "the window is topmost");
  expect((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0,
         "the window can be resized, minimized or maximized");
  expect((GetClassLongPtrW(window, GCL_STYLE) & CS_NOCLOSE) != 0, "the window has a close box");
  expect(GetClassLongPtrW(window, GCLP_HICON) != 0, "the window has no icon");
  expect(GetWindow(window, GW_CHILD) == nullptr, "the window has child controls (buttons?)");
  expect(static_cast<int>(GetDpiForWindow(window)) == dpi,
         "the window is not under the prefix's scaling of " + std::to_string(dpi));
  RECT frame, work;
  GetWindowRect(window, &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  expect(std::abs((frame.left + frame.right) - (work.left + work.right)) <= 2 &&
             std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 2,
         "the window is not centred on the work area");
  SendMessageW(window, WM_CLOSE, 0, 0);
  expect(IsWindow(window) && IsWindowVisible(window), "WM_CLOSE closed the window");

  repaint(window);
  const RECT client = clientOnScreen(window);
  const Ink ink = inkIn(client);
  const FontFigures font = fontOf(window, text);
  figures.add("progress_window", widthOf(frame), heightOf(frame));
  figures.add("progress_client", widthOf(client), heightOf(client));
  figures.add("progress_font", font.height);
  figures.add("progress_ink", ink.width(), ink.height());
  // Nothing cut: the whole line drawn (no "…" in place of its end), clear of every edge, in a
  // window no wider than its layout.
  expect(ink.width() > 0, "no text in the window");
  expect(ink.left > 0 && ink.top > 0 && ink.right < widthOf(client) &&
             ink.bottom < heightOf(client),
         "the text touches the window's edge");
  expect(font.height > 0, "the window does not say its font");
  // The ink of a whole line is narrower than its advance by the bearings of its first and
  // last letters, a few pixels; a line ending in "…" loses far more.
  expect(font.textWidth > 0 && ink.width() >= font.textWidth - font.height / 3,
         "the line is cut: " + std::to_string(ink.width()) + " pixels drawn of " +
             std::to_string(font.textWidth));
}

// Tells the window it went to a monitor of 1.5 times the scaling, suggesting the rectangle of
// that size about the same centre: it must take it, and write with the larger font at once, of
// its own accord: nothing here asks it to repaint (the work may not report again for minutes).
void moveToLargerScaling(HWND window, int dpi, const std::wstring& text, Figures& figures,
                         Faults& faults) {
  RECT now;
  GetWindowRect(window, &now);
  const int width = widthOf(now) * 3 / 2, height = heightOf(now) * 3 / 2;
  const int cx = (now.left + now.right) / 2, cy = (now.top + now.bottom) / 2;
  RECT suggested{cx - width / 2, cy - height / 2, cx - width / 2 + width, cy - height / 2 + height};
  const int larger = dpi * 3 / 2;
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(larger, larger),
               reinterpret_cast<LPARAM>(&suggested));
  Sleep(300);  // drawn by the window's own thread, if it knows it must
  RECT after;
  GetWindowRect(window, &after);
  if (!EqualRect(&after, &suggested)) {
    faults.push_back("after WM_DPICHANGED the window is " + std::to_string(widthOf(after)) + "x" +
                     std::to_string(heightOf(after)) + ", not the suggested " +
                     std::to_string(width) + "x" + std::to_string(height));
  }
  const Ink ink = inkIn(clientOnScreen(window));
  figures.add("relaid_font", fontOf(window, text).height);
  figures.add("relaid_ink", ink.width(), ink.height());
}

// The box of this process, once it has been seen twice 400 ms apart (painted by then).
HWND waitForBox() {
  for (int i = 0; i < 100; ++i) {
    struct Search {
      HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
          wchar_t kind[16] = {};
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          GetClassNameW(window, kind, 16);
          if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
              std::wstring(kind) == L"#32770") {
            reinterpret_cast<Search*>(l)->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    Sleep(400);
    if (search.found != nullptr && IsWindowVisible(search.found)) return search.found;
  }
  return nullptr;
}

HWND childOfClass(HWND parent, const wchar_t* kind, bool withText) {
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    if (lstrcmpiW(name, kind) == 0 && (!withText || GetWindowTextLengthW(child) > 0)) return child;
  }
  return nullptr;
}

// Measures and photographs the box, then presses its button.
void inspectBox(const std::wstring& picture, Figures& figures, Faults& faults) {
  const HWND box = waitForBox();
  if (box == nullptr) {
    faults.emplace_back("no box after 40 s");
    return;
  }
  const HWND text = childOfClass(box, L"Static", true);
  const HWND button = childOfClass(box, L"Button", false);
  if (text == nullptr || button == nullptr) {
    faults.emplace_back("the box has no text or no button");
    if (button != nullptr) SendMessageW(button, BM_CLICK, 0, 0);
    return;
  }
  repaint(box);
  RECT frame, area;
  GetWindowRect(box, &frame);
  GetWindowRect(text, &area);
  const RECT client = clientOnScreen(box);
  const Ink ink = inkIn(area);
  figures.add("box_window", widthOf(frame), heightOf(frame));
  RECT pressed;
  GetWindowRect(button, &pressed);
  figures.add("box_client", widthOf(client), heightOf(client));
  figures.add("box_text", widthOf(area), heightOf(area));
  figures.add("box_button", widthOf(pressed), heightOf(pressed));
  figures.add("box_font", fontOf(text, L"").height);
  figures.add("box_ink", ink.width(), ink.height());
  // Nothing cut: the control is at least as large as its text needs in its font.
  wchar_t said[512] = {};
  GetWindowTextW(text, said, 512);
  RECT needed{0, 0, widthOf(area), 0};
  const HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
  DrawTextW(dc, said, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (ink.width() == 0 || widthOf(needed) > widthOf(area) || heightOf(needed) > heightOf(area)) {
    faults.push_back("the box's text needs " + std::to_string(widthOf(needed)) + "x" +
                     std::to_string(heightOf(needed)) + " pixels, its control has " +
                     std::to_string(widthOf(area)) + "x" + std::to_string(heightOf(area)));
  }
  RECT inside;
  if (!IntersectRect(&inside, &area, &client) || !EqualRect(&inside, &area)) {
    faults.emplace_back("the box's text reaches out of the box");
  }
  if (!photographScreen(picture)) faults.emplace_back("the screen could not be saved");
  // Which common controls the box is drawn with: the manifest's version 6, or the system's.
  wchar_t controls[MAX_PATH] = L"-";
  if (const HMODULE loaded = GetModuleHandleW(L"comctl32.dll")) {
    GetModuleFileNameW(loaded, controls, MAX_PATH);
  }
  figures.add("box_controls_v6", wcsstr(controls, L"\\winsxs\\") != nullptr ? 1 : 0);
  SendMessageW(button, BM_CLICK, 0, 0);
}

// The manifest's dependency on the common controls 6 in the process's activation context:
// comctl32.dll is redirected to that assembly.
bool commonControls6Active() {
  ACTCTX_SECTION_KEYED_DATA data{};
  data.cbSize = sizeof data;
  return FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                  L"comctl32.dll", &data) != FALSE;
}

int awareness() {
  return static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const int dpi = _wtoi(argv[1]);
  const std::wstring out = std::wstring(argv[2]) + L"\\";
  const std::wstring suffix = std::wstring(L"-") + argv[1];
  Faults faults;
  Figures figures;
  figures.add("awareness", awareness());
  if (!commonControls6Active()) {
    faults.emplace_back("the common controls 6 are not in the process's activation context");
  }

  bool pictured = false;
  qd::WindowsDesktop desktop;
  {
    qd::SystemClock clock;
    qd::ProgressReport report(desktop, clock, qd::installer::downloadProgressText);
    const std::wstring text = qd::toWide(qd::installer::downloadProgressText(kPictured, kTotal));
    for (std::uint64_t done = 0; done < kTotal;) {
      Sleep(20);  // a line of about 3 MB/s: the whole thing takes a few seconds
      const std::uint64_t before = done;
      done = std::min(done + kPiece, kTotal);
      // The picture shows exactly 12.3 MB: the piece that passes it stops there.
      if (!pictured && before < kPictured && done >= kPictured) done = kPictured;
      report.update(done, kTotal);
      if (!pictured && done == kPictured) {
        const HWND window = FindWindowW(nullptr, kTitle);
        if (window == nullptr) {
          faults.emplace_back("no window after more than a second");
          break;
        }
        report.update(done, kTotal);
        inspectProgress(window, dpi, text, figures, faults);
        if (!photographScreen(out + L"progress" + suffix + L".png")) {
          faults.emplace_back("the screen could not be saved");
        }
        moveToLargerScaling(window, dpi, text, figures, faults);
        pictured = true;
      }
    }
  }
  if (FindWindowW(nullptr, kTitle) != nullptr) faults.emplace_back("the window outlived the work");

  std::thread watcher([&] { inspectBox(out + L"box" + suffix + L".png", figures, faults); });
  desktop.message(qd::kBoxTitle, kBoxText, qd::kBoxInformation);
  watcher.join();

  const auto write = [&](const std::wstring& name, const std::string& content) {
    FILE* file = _wfopen((out + name).c_str(), L"wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written;
  };
  std::string result = faults.empty() ? "ok\n" : "";
  for (const std::string& fault : faults) result += fault + "\n";
  if (!write(L"figures" + suffix + L".txt", figures.text()) ||
      !write(L"result" + suffix + L".txt", result)) {
    return 1;
  }
  return faults.empty() ? 0 : 1;
}
