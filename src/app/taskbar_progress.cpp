#include "app/taskbar_progress.h"

namespace yd {

void taskbarProgress::showLocked() {
  if (show_) show_(state_, pct_);
}

void taskbarProgress::checkStarted() {
  std::lock_guard lock(m_);
  downloaded_ = false;
  paused_ = false;
  pct_ = 0;
  // The last check's error stays on the button until this one shows more.
  if (state_ == taskbarState::none) return;
  state_ = taskbarState::none;
  showLocked();
}

void taskbarProgress::progress(double pct) {
  // A check ends at 100 whether it downloaded or not, and ready() or
  // failed() follows: only a part done is progress on the button.
  if (!(pct >= 0 && pct < 100)) return;
  std::lock_guard lock(m_);
  taskbarState next = paused_ ? taskbarState::paused : taskbarState::normal;
  // The status line's percentage moves by fractions; the button by tenths.
  if (state_ == next && long(pct * 10) == long(pct_ * 10)) return;
  downloaded_ = true;
  state_ = next;
  pct_ = pct;
  showLocked();
}

void taskbarProgress::paused(bool on) {
  std::lock_guard lock(m_);
  paused_ = on;
  if (state_ != taskbarState::normal && state_ != taskbarState::paused) return;
  state_ = on ? taskbarState::paused : taskbarState::normal;
  showLocked();
}

void taskbarProgress::ready() {
  std::lock_guard lock(m_);
  paused_ = false;
  if (state_ != taskbarState::none) {
    state_ = taskbarState::none;
    showLocked();
  }
  if (downloaded_ && flash_) flash_();
  downloaded_ = false;
}

void taskbarProgress::failed() {
  std::lock_guard lock(m_);
  paused_ = false;
  downloaded_ = false;
  // The whole button in the error colour, whatever part was done.
  state_ = taskbarState::error;
  pct_ = 100;
  showLocked();
}

}  // namespace yd
