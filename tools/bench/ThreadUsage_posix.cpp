/*
 * On POSIX, the current threads are those listed under /proc/self/task.
 */
#include "tools/bench/ThreadUsage.h"

namespace vesk::tools {

std::map<unsigned long, ThreadCost> currentThreads() { return linuxThreads("/proc/self/task"); }

}  // namespace vesk::tools
