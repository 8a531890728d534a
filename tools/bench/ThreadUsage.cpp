/*
 * Takes per-thread CPU time and voluntary context switches from a Linux task folder and turns two
 * snapshots into what each thread spent between them. linuxThreads reads each thread's folder,
 * stopByThread subtracts the atStart_ figures from currentThreads(), and stop adds those
 * differences into one total.
 */
#include "tools/bench/ThreadUsage.h"

#include <fstream>
#include <string>

namespace vesk::tools {

namespace {

// schedstat starts with the nanoseconds on the CPU; status counts the
// voluntary context switches.
bool readThread(const std::filesystem::path& folder, ThreadCost* cost) {
  std::ifstream schedstat(folder / "schedstat");
  long long runNs = 0;
  // A folder whose schedstat yields no number is left out of the map.
  if (!(schedstat >> runNs)) return false;
  cost->cpuSeconds = static_cast<double>(runNs) / 1e9;
  std::ifstream status(folder / "status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) {
      // stoll skips the whitespace after the colon, so "voluntary_ctxt_switches:\t42" gives 42.
      cost->wakeups = std::stoll(line.substr(key.size()));
      return true;
    }
  }
  // Without that line the thread is dropped, although cpuSeconds was already written.
  return false;
}

}  // namespace

std::map<unsigned long, ThreadCost> linuxThreads(const std::filesystem::path& tasks) {
  std::map<unsigned long, ThreadCost> threads;
  std::error_code error;
  // Through the error_code form, a tasks folder that cannot be opened gives an empty map, not an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    ThreadCost cost;
    if (readThread(entry.path(), &cost)) threads[std::stoul(entry.path().filename().string())] = cost;
  }
  return threads;
}

std::map<unsigned long, ThreadCost> ThreadUsage::stopByThread() const {
  std::map<unsigned long, ThreadCost> costs;
  for (const auto& [thread, now] : currentThreads()) {
    auto before = atStart_.find(thread);
    if (excluded_.count(thread) || before == atStart_.end()) continue;
    // E.g. 2.0 s and 10 switches at start, 2.5 s and 14 now give {0.5, 4}; a current count of -1
    // stays -1.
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
  // One uncounted thread makes the whole wake-up total -1, so a partial sum never passes for a
  // full count.
  if (!counted) total.wakeups = -1;
  return total;
}

}  // namespace vesk::tools
