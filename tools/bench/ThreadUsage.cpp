#include "tools/bench/ThreadUsage.h"

namespace vesk::tools {

ThreadCost ThreadUsage::stop() const {
  ThreadCost total;
  bool counted = true;
  for (const auto& [thread, now] : currentThreads()) {
    auto before = atStart_.find(thread);
    if (excluded_.count(thread) || before == atStart_.end()) continue;
    total.cpuSeconds += now.cpuSeconds - before->second.cpuSeconds;
    counted = counted && now.wakeups >= 0;
    total.wakeups += now.wakeups - before->second.wakeups;
  }
  if (!counted) total.wakeups = -1;
  return total;
}

}  // namespace vesk::tools
