#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "platform/WakeEvent.h"

namespace vesk::platform {

namespace {

int* word(std::atomic<int>& value) { return reinterpret_cast<int*>(&value); }

// Sleeps while the word is 0, for at most the time (none: without end).
void futexWait(std::atomic<int>& value, const timespec* timeout) {
  syscall(SYS_futex, word(value), FUTEX_WAIT_PRIVATE, 0, timeout, nullptr, 0);
}

}  // namespace

WakeEvent::WakeEvent() = default;
WakeEvent::~WakeEvent() = default;

void WakeEvent::signal() {
  // Only the first signal since the waiter last took one needs the kernel.
  if (signalled_.exchange(1) == 0) syscall(SYS_futex, word(signalled_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool WakeEvent::waitFor(std::chrono::nanoseconds timeout) {
  if (signalled_.exchange(0) == 1) return true;
  if (timeout.count() > 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    futexWait(signalled_, &relative);  // returns at once when a signal came meanwhile
  }
  return signalled_.exchange(0) == 1;
}

void WakeEvent::wait() {
  while (signalled_.exchange(0) == 0) futexWait(signalled_, nullptr);
}

}  // namespace vesk::platform
