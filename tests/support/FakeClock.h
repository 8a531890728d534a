#pragma once

#include <atomic>

#include "platform/ProcessClock.h"

namespace vesk::test {

// Replaces the process clock while alive, so that tests step through the
// game link's seconds-long rules without waiting for them.
class FakeClock {
 public:
  explicit FakeClock(int start = 100) {
    now().store(start);
    platform::setSecondSourceForTesting([] { return now().load(); });
  }
  ~FakeClock() { platform::setSecondSourceForTesting(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void advance(int seconds) { now() += seconds; }
  int second() const { return now().load(); }

 private:
  static std::atomic<int>& now() {
    static std::atomic<int> second{0};
    return second;
  }
};

}  // namespace vesk::test
