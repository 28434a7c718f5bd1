#pragma once
// What the taskbar button shows of the update, kept from the update's
// events: normal while blobs download, paused while the player paused them,
// error after a failed check, nothing once the update is ready (and a flash
// when that update downloaded anything). Only the state is kept here; `show`
// and `flash` reach the window, in the order of the events.
#include <functional>
#include <mutex>

#include "platform/taskbar.h"

namespace yd {

class taskbarProgress {
public:
  taskbarProgress(std::function<void(taskbarState, double pct)> show, std::function<void()> flash)
      : show_(std::move(show)), flash_(std::move(flash)) {}

  // Any thread.
  void checkStarted();
  void progress(double pct);
  void paused(bool on);
  void ready();
  void failed();

private:
  void showLocked();

  std::mutex m_;  // held across show_, so that the window hears the states in order
  std::function<void(taskbarState, double)> show_;
  std::function<void()> flash_;
  taskbarState state_ = taskbarState::none;
  double pct_ = 0;
  bool paused_ = false;
  bool downloaded_ = false;  // this check showed progress
};

}  // namespace yd
