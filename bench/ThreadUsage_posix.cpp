/*
 * Reads each thread's CPU time and voluntary context switches on Linux from the folders in
 * /proc/self/task, each named by a thread id.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ThreadUsage.h"

namespace vesk::tools {

namespace {

// schedstat starts with the nanoseconds on the CPU; status counts the
// voluntary context switches.
bool readThread(const std::filesystem::path& folder, ThreadCost* cost) {
  std::ifstream schedstat(folder / "schedstat");
  long long runNs = 0;
  // If schedstat cannot be read, the thread is left out of the map.
  if (!(schedstat >> runNs)) return false;
  cost->cpuSeconds = static_cast<double>(runNs) / 1e9;
  std::ifstream status(folder / "status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    // rfind from position 0 matches the key only as a prefix of the line.
    if (line.rfind(key, 0) == 0) {
      cost->wakeups = std::stoll(line.substr(key.size()));
      return true;
    }
  }
  return false;
}

}  // namespace

std::map<unsigned long, ThreadCost> currentThreads() {
  std::map<unsigned long, ThreadCost> threads;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened gives an empty map instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ThreadCost cost;
    if (readThread(entry.path(), &cost)) threads[std::stoul(entry.path().filename().string())] = cost;
  }
  return threads;
}

}  // namespace vesk::tools
