#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vesk::test {

// Runs body on a thread of its own and waits for it at most limit. A body
// that does not finish by then is stuck (a deadlock): its threads can never
// be joined, so the test fails at once and ends the process with a line
// saying what hung, rather than hanging the test run.
template <typename Body>
void finishesWithin(std::chrono::seconds limit, const char* what, Body body) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    body();
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!finished.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "FAILED: %s did not finish within %lld s: deadlocked\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  worker.join();
}

}  // namespace vesk::test
