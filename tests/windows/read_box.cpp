// read_box OUT SECONDS: waits up to SECONDS for a message box captioned
// "Yarrowdune" and writes what it shows to the file OUT as one JSON object:
// "caption", "text" (the message), "buttons" (their labels) and "icon"
// (whether it shows one). Reads the box through the window API, as any other
// program could, and leaves it open. Exit code 2 when no box came; OUT then
// lists the top-level windows there were ("windows": class, title, whether
// visible, process id), so that a test that gives up can say what it saw.
//
// A file, not standard output: the first wine program of a prefix starts
// the prefix's servers, which inherit its standard streams and keep a pipe
// open long after the program has ended.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_text.h"
#include "platform/windows/wide.h"

namespace {

struct seen {
  std::string text;
  std::vector<std::string> buttons;
  bool icon = false;
};

std::string windowText(HWND w) {
  // WM_GETTEXT crosses process boundaries; GetWindowTextW would not read
  // another process's controls.
  LRESULT n = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(size_t(n) + 1, L'\0');
  LRESULT got = SendMessageW(w, WM_GETTEXT, WPARAM(s.size()), reinterpret_cast<LPARAM>(s.data()));
  s.resize(size_t(got));
  return yd::narrow(s);
}

BOOL CALLBACK child(HWND w, LPARAM out) {
  seen& s = *reinterpret_cast<seen*>(out);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  LONG style = LONG(GetWindowLongPtrW(w, GWL_STYLE));
  if (lstrcmpiW(cls, L"Button") == 0 && (style & WS_VISIBLE)) s.buttons.push_back(windowText(w));
  if (lstrcmpiW(cls, L"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON)
      s.icon = s.icon || (style & WS_VISIBLE);
    else if (std::string t = windowText(w); !t.empty())
      s.text = t;
  }
  return TRUE;
}

BOOL CALLBACK topLevel(HWND w, LPARAM out) {
  std::string& list = *reinterpret_cast<std::string*>(out);
  wchar_t cls[256] = {};
  GetClassNameW(w, cls, 256);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (list.back() != '[') list += ',';
  list += "{\"class\":" + yd::jsonString(yd::narrow(cls)) + ",\"title\":" + yd::jsonString(windowText(w)) +
          ",\"visible\":" + (IsWindowVisible(w) ? "true" : "false") + ",\"pid\":" + std::to_string(pid) + "}";
  return TRUE;
}

bool writeOut(const char* path, const std::string& out) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int seconds = std::atoi(argv[2]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  HWND box = nullptr;
  // The dialog class of message boxes.
  while (!(box = FindWindowW(L"#32770", L"Yarrowdune")) || !IsWindowVisible(box)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::string list = "{\"windows\":[";
      EnumWindows(topLevel, reinterpret_cast<LPARAM>(&list));
      writeOut(argv[1], list + "]}\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  seen s;
  EnumChildWindows(box, child, reinterpret_cast<LPARAM>(&s));
  std::string out = "{\"caption\":";
  out += yd::jsonString(windowText(box));
  out += ",\"text\":";
  out += yd::jsonString(s.text);
  out += s.icon ? ",\"icon\":true" : ",\"icon\":false";
  out += ",\"buttons\":[";
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    if (i) out += ',';
    out += yd::jsonString(s.buttons[i]);
  }
  out += "]}\n";
  return writeOut(argv[1], out) ? 0 : 1;
}
