/*
 * Counts the events inside under lock_: enter counts one only while open, and leave wakes close
 * when the count returns to zero.
 */
#include "plugin/shell/EventGate.h"

namespace vesk {

void EventGate::open() {
  std::lock_guard<std::mutex> guard(lock_);
  open_ = true;
}

void EventGate::close() {
  std::unique_lock<std::mutex> guard(lock_);
  open_ = false;
  left_.wait(guard, [this] { return inside_ == 0; });
}

bool EventGate::enter() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!open_) return false;
  ++inside_;
  return true;
}

void EventGate::leave() {
  std::lock_guard<std::mutex> guard(lock_);
  if (--inside_ == 0) left_.notify_all();
}

}  // namespace vesk
