// The taskbar button through the shell's taskbar list, and the flash through user32.
#include "platform/taskbar.h"

#include <objbase.h>

#include <algorithm>
#include <cmath>

#include "platform/windows/taskbar_button.h"
#include "platform/windows/user32.h"

namespace yd {

namespace {

// The parts of a whole the button's bar is given: fine enough that every
// tenth of a percent shows.
constexpr ULONGLONG parts = 1000;

shobj::TBPFLAG flagOf(taskbarState state) {
  switch (state) {
    case taskbarState::normal: return shobj::TBPF_NORMAL;
    case taskbarState::paused: return shobj::TBPF_PAUSED;
    case taskbarState::error: return shobj::TBPF_ERROR;
    case taskbarState::none: break;
  }
  return shobj::TBPF_NOPROGRESS;
}

// The window thread's taskbar list, made at the first call and kept for the
// life of the process; null where the shell has none (no taskbar running).
shobj::ITaskbarList3* taskbarList() {
  static shobj::ITaskbarList3* list = [] {
    shobj::ITaskbarList3* made = nullptr;
    if (FAILED(CoCreateInstance(shobj::CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, shobj::ITaskbarList3::iid,
                                reinterpret_cast<void**>(&made))) ||
        !made)
      return static_cast<shobj::ITaskbarList3*>(nullptr);
    if (FAILED(made->HrInit())) {
      made->Release();
      return static_cast<shobj::ITaskbarList3*>(nullptr);
    }
    return made;
  }();
  return list;
}

}  // namespace

void showProgressOn(shobj::ITaskbarList3& list, HWND window, taskbarState state, double pct) {
  list.SetProgressState(window, flagOf(state));
  if (state == taskbarState::none) return;
  double part = std::isfinite(pct) ? std::clamp(pct, 0.0, 100.0) : 0.0;
  list.SetProgressValue(window, ULONGLONG(std::lround(part * parts / 100)), parts);
}

void showTaskbarProgress(void* window, taskbarState state, double pct) {
  if (shobj::ITaskbarList3* list = taskbarList()) showProgressOn(*list, static_cast<HWND>(window), state, pct);
}

void flashUnlessInFront(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  if (getForegroundWindow() == hwnd) return;
  // The caption and the button until the window comes to the front.
  FLASHWINFO flash{sizeof(FLASHWINFO), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  flashWindowEx(&flash);
}

}  // namespace yd
