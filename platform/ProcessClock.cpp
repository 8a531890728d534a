/*
 * Provides the process clock and the pause, each replaceable by a test function held in an atomic
 * pointer read on every call. Without one, the clock uses steady_clock time since this file's
 * statics were initialised, and the pause really sleeps.
 */
#include "platform/ProcessClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk::platform {

namespace {
const auto gProcessStart = std::chrono::steady_clock::now();
std::atomic<SecondSource> gSource{nullptr};
std::atomic<PauseFunction> gPause{nullptr};
}  // namespace

int processSecond() {
  if (SecondSource source = gSource.load()) return source();
  auto elapsed = std::chrono::steady_clock::now() - gProcessStart;
  // Seconds truncate and then add one: 0.9 s gives 1 and 1.2 s gives 2, so the real clock never
  // gives 0.
  return 1 + static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

void setSecondSourceForTesting(SecondSource source) { gSource.store(source); }

}  // namespace vesk::platform

namespace vesk::platform {

void pause(std::chrono::milliseconds duration) {
  if (PauseFunction function = gPause.load()) return function(duration);
  std::this_thread::sleep_for(duration);
}

void setPauseForTesting(PauseFunction function) { gPause.store(function); }

}  // namespace vesk::platform
