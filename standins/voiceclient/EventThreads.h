#pragma once

// The voice client's habit of delivering its events on several threads at
// once, also while ts3plugin_shutdown runs on its main thread and after it
// has returned: each event given runs over and over, on a thread of its
// own, until stop. Events are the plugin's exported entry points, called as
// the voice client calls them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::sim {

class EventThreads {
 public:
  explicit EventThreads(std::vector<std::function<void()>> events);
  ~EventThreads();
  EventThreads(const EventThreads&) = delete;
  EventThreads& operator=(const EventThreads&) = delete;

  // Waits until every event has been delivered at least rounds times; false
  // when the timeout passes first.
  bool waitForRounds(int rounds, std::chrono::milliseconds timeout) const;
  // Lets the deliveries under way return, then ends the threads.
  void stop();

 private:
  void deliver(std::size_t index);

  const std::vector<std::function<void()>> events_;
  mutable std::mutex mutex_;
  mutable std::condition_variable delivered_;
  std::vector<int> rounds_;  // per event, guarded by mutex_
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vesk::sim
