#pragma once

// What the threads started after a snapshot cost: their CPU time and their
// voluntary context switches (each one a wake-up after a wait or a sleep).
// In the benchmarks those threads are the pipe server's, or the plugin's.
// One thread at a time.

#include <map>

namespace vesk::tools {

struct ThreadCost {
  double cpuSeconds = 0;
  long long wakeups = 0;  // -1: the system does not count them
};

// Every thread of this process, by id. Linux reads the kernel's accounting;
// Windows has thread times but no count of wake-ups.
std::map<unsigned long, ThreadCost> currentThreads();

class ThreadUsage {
 public:
  // Remembers the threads that exist now: they are left out.
  ThreadUsage() : excluded_(currentThreads()) {}

  // Starts a measurement window.
  void start() { atStart_ = currentThreads(); }
  // The cost since start() of the threads that were not left out and ran
  // through the whole window: in all, and by thread.
  ThreadCost stop() const;
  std::map<unsigned long, ThreadCost> stopByThread() const;

 private:
  std::map<unsigned long, ThreadCost> excluded_;
  std::map<unsigned long, ThreadCost> atStart_;
};

}  // namespace vesk::tools
