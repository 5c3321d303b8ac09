// Reads the message boxes that other programs show on the (virtual) screen, as a user would
// see them, and answers each with its button: the road runs the real programs under Xvfb and
// records what they showed.
//
//   box_reader.exe RECORDS [yes|no]
//
// Every visible "#32770" window is read once it has been painted (neither it nor its controls
// wait for a paint, and its icon shows colour): its title, the text of its Static control, the
// colour of its icon (red for error, yellow for warning, blue for information, as the icon shows
// it), the control identifiers of its buttons (1 OK, 6 Yes, 7 No), and then its first button is
// pressed, or, for a question, the answer given. Each box is appended to RECORDS as "box",
// "title=...", "text=...", "icon=...", "buttons=...", "end" lines, values escaped as in
// tests/stubs/standin_text.h. Runs until a file RECORDS.stop exists.
#include <windows.h>

#include <map>
#include <string>

#include "common/base/text.h"
#include "tests/stubs/standin_text.h"

namespace {

struct Box {
  bool answered = false;
};

std::wstring windowText(HWND window) {
  wchar_t text[4096];
  const int length = GetWindowTextW(window, text, 4096);
  return std::wstring(text, length > 0 ? length : 0);
}

std::wstring className(HWND window) {
  wchar_t name[64];
  const int length = GetClassNameW(window, name, 64);
  return std::wstring(name, length > 0 ? length : 0);
}

struct Children {
  std::wstring text;
  HWND icon = nullptr;
  HWND button = nullptr;
  std::string buttons;  // their control identifiers, comma-separated
};

BOOL CALLBACK collectChild(HWND child, LPARAM param) {
  auto& found = *reinterpret_cast<Children*>(param);
  const std::wstring kind = className(child);
  if (kind == L"Static") {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      found.icon = child;
    } else if (found.text.empty()) {
      found.text = windowText(child);
    }
  } else if (kind == L"Button") {
    if (found.button == nullptr) found.button = child;
    if (!found.buttons.empty()) found.buttons += ",";
    found.buttons += std::to_string(GetDlgCtrlID(child));
  }
  return TRUE;
}

// The icon's colour as painted on the screen: the hue that most of its strongly coloured
// pixels have.
std::string iconColour(HWND icon) {
  if (icon == nullptr) return "none";
  RECT area;
  GetWindowRect(icon, &area);
  HDC screen = GetDC(nullptr);
  int red = 0, yellow = 0, blue = 0;
  for (LONG y = area.top; y < area.bottom; y += 2) {
    for (LONG x = area.left; x < area.right; x += 2) {
      const COLORREF pixel = GetPixel(screen, x, y);
      const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
      if (r > 150 && g > 150 && b < 110) ++yellow;
      else if (r > 150 && g < 110 && b < 110) ++red;
      else if (b > 150 && r < 120) ++blue;
    }
  }
  ReleaseDC(nullptr, screen);
  if (red == 0 && yellow == 0 && blue == 0) return "none";
  if (red >= yellow && red >= blue) return "error";
  return yellow >= blue ? "warning" : "information";
}

void append(const std::wstring& path, const std::string& record) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
}

struct Scan {
  std::map<HWND, Box>* boxes;
  std::wstring records;
  int answer = 0;  // the button a question is answered with (IDYES, IDNO); 0: the first
};

BOOL CALLBACK visitWindow(HWND window, LPARAM param) {
  auto& scan = *reinterpret_cast<Scan*>(param);
  if (!IsWindowVisible(window) || className(window) != L"#32770") return TRUE;
  Box& box = (*scan.boxes)[window];
  if (box.answered) return TRUE;

  Children children;
  EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&children));
  // Not painted yet: looked at again on the next scan.
  for (const HWND part : {window, children.icon, children.button}) {
    if (part != nullptr && GetUpdateRect(part, nullptr, FALSE)) return TRUE;
  }
  const std::string icon = iconColour(children.icon);
  if (children.icon != nullptr && icon == "none") return TRUE;
  append(scan.records, "box\ntitle=" + qd::test::escapeValue(qd::toUtf8(windowText(window))) +
                           "\ntext=" + qd::test::escapeValue(qd::toUtf8(children.text)) +
                           "\nicon=" + icon + "\nbuttons=" + children.buttons + "\nend\n");
  box.answered = true;
  HWND answer = scan.answer != 0 ? GetDlgItem(window, scan.answer) : nullptr;
  if (answer == nullptr) answer = children.button;
  if (answer != nullptr) PostMessageW(answer, BM_CLICK, 0, 0);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::wstring stop = std::wstring(argv[1]) + L".stop";
  std::map<HWND, Box> boxes;
  Scan scan{&boxes, argv[1]};
  if (argc == 3) scan.answer = std::wstring_view(argv[2]) == L"yes" ? IDYES : IDNO;
  while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&scan));
    Sleep(100);
  }
  return 0;
}
