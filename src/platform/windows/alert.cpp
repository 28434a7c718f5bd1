#include "platform/alert.h"

#include <windows.h>

#include "platform/windows/user32.h"
#include "platform/windows/wide.h"

namespace yd {

void alert(const std::string& text) {
  std::wstring t = widen(text);
  // A text with a NUL has no zero-terminated form: the box shows no text.
  const wchar_t* shown = text.find('\0') == std::string::npos ? t.c_str() : nullptr;
  if (auto box = messageBox.get()) box(nullptr, shown, L"Yarrowdune", MB_OK | MB_ICONWARNING);
}

}  // namespace yd
