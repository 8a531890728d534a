#include <windows.h>

#include "platform/WakeEvent.h"

namespace vesk::platform {

namespace {
HANDLE toHandle(void* event) { return static_cast<HANDLE>(event); }
}  // namespace

// An auto-reset event, not signalled. Without one (out of handles) the
// waiter falls back to its time-outs.
WakeEvent::WakeEvent() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

WakeEvent::~WakeEvent() {
  if (event_) CloseHandle(toHandle(event_));
}

void WakeEvent::signal() {
  if (event_) SetEvent(toHandle(event_));
}

bool WakeEvent::waitFor(std::chrono::nanoseconds timeout) {
  // Rounded up: a wait cut short by rounding would only come back at once.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const DWORD wait = milliseconds <= 0 ? 0 : static_cast<DWORD>(milliseconds);
  if (!event_) {
    Sleep(wait);
    return false;
  }
  return WaitForSingleObject(toHandle(event_), wait) == WAIT_OBJECT_0;
}

void WakeEvent::wait() {
  if (!event_) {
    Sleep(100);
    return;
  }
  WaitForSingleObject(toHandle(event_), INFINITE);
}

}  // namespace vesk::platform
