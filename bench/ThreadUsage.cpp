/*
 * Subtracts each thread's start() snapshot from a fresh one, skipping threads left out at
 * construction or started after start(); stop() adds the results up.
 */
#include "bench/ThreadUsage.h"

namespace vesk::tools {

std::map<unsigned long, ThreadCost> ThreadUsage::stopByThread() const {
  std::map<unsigned long, ThreadCost> costs;
  for (const auto& [thread, now] : currentThreads()) {
    auto before = atStart_.find(thread);
    if (excluded_.count(thread) || before == atStart_.end()) continue;
    // A -1 in the new snapshot stays -1 rather than becoming a difference.
    costs[thread] = {now.cpuSeconds - before->second.cpuSeconds,
                     now.wakeups < 0 ? -1 : now.wakeups - before->second.wakeups};
  }
  return costs;
}

ThreadCost ThreadUsage::stop() const {
  ThreadCost total;
  bool counted = true;
  for (const auto& [thread, cost] : stopByThread()) {
    total.cpuSeconds += cost.cpuSeconds;
    counted = counted && cost.wakeups >= 0;
    total.wakeups += cost.wakeups;
  }
  // One thread without a count makes the sum meaningless, so the total becomes -1.
  if (!counted) total.wakeups = -1;
  return total;
}

}  // namespace vesk::tools
