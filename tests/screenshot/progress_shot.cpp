// Runs a slowed download's progress through the installer's own desktop and clock, and while
// the window shows 12.3 MB of 31.8 MB checks how it stands on the screen and photographs the
// whole screen:
//   progress_shot.exe SCREEN.png RESULT.txt
// RESULT.txt gets "ok", or one line per fault. Run by progress_screenshot.sh under Xvfb.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/text.h"
#include "installer/progress_texts.h"

namespace {

constexpr std::uint64_t kTotal = 33'344'717;       // 31.8 MB
constexpr std::uint64_t kPictured = 12'897'485;    // 12.3 MB
constexpr std::uint64_t kPiece = 64 * 1024;
const wchar_t kTitle[] = L"Quilv\u00e9ra Do v1.26.6";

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

// The screen as an RGB PNG file.
bool photographScreen(const wchar_t* path) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  const int rows = GetDIBits(memory, bitmap, 0, height, bgra.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (rows != height) return false;

  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      raw.append({static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])});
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
  for (const int v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

// How the shown window stands: every fault as a line.
std::vector<std::string> inspect(HWND window) {
  std::vector<std::string> faults;
  const auto expect = [&](bool holds, const char* fault) {
    if (!holds) faults.emplace_back(fault);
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
  RECT frame, work;
  GetWindowRect(window, &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  expect(std::abs((frame.left + frame.right) - (work.left + work.right)) <= 2 &&
             std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 2,
         "the window is not centred on the work area");
  SendMessageW(window, WM_CLOSE, 0, 0);
  expect(IsWindow(window) && IsWindowVisible(window), "WM_CLOSE closed the window");
  return faults;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::vector<std::string> faults;
  bool pictured = false;
  {
    qd::WindowsDesktop desktop;
    qd::SystemClock clock;
    qd::ProgressReport report(desktop, clock, qd::installer::downloadProgressText);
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
        faults = inspect(window);
        report.update(done, kTotal);
        // The frame and the content drawn now, by this thread, before the photograph.
        RedrawWindow(window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
        GdiFlush();
        if (!photographScreen(argv[1])) faults.emplace_back("the screen could not be saved");
        pictured = true;
      }
    }
  }
  if (FindWindowW(nullptr, kTitle) != nullptr) faults.emplace_back("the window outlived the work");

  FILE* result = _wfopen(argv[2], L"w");
  if (result == nullptr) return 1;
  if (faults.empty()) std::fputs("ok\n", result);
  for (const std::string& fault : faults) std::fprintf(result, "%s\n", fault.c_str());
  std::fclose(result);
  return faults.empty() ? 0 : 1;
}
