#pragma once

// What a process holds, as the system counts it: for tests that repeat the
// plugin's life many times and check that nothing accumulates.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace vesk::test {

struct ProcessCounts {
  long threads = 0;  // threads not yet ending
  long handles = 0;  // open file descriptors; on Windows, kernel handles
  // Bytes the program holds from the heap allocator, or -1 where the
  // platform backend cannot tell. Under a sanitizer, its allocator's count:
  // freed memory waits in quarantine there, so the resident size grows
  // without any leak.
  std::int64_t heapBytes = -1;
  std::int64_t residentBytes = -1;  // for the record only: caches make it move
};

ProcessCounts processCounts();

// How long the system may still list a thread that has been joined. Linux
// lists one for a moment but marks it as ending, and the count leaves it
// out. Wine ends a thread's record a moment after the thread has
// signalled its end, and its DirectInput ends a helper thread of its own
// after the last device goes.
std::chrono::milliseconds joinedThreadListed();

// Whether the module at this path is still mapped in the process.
bool moduleLoaded(const std::string& path);

inline std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts) {
  return out << counts.threads << " threads, " << counts.handles << " handles, " << counts.heapBytes
             << " heap bytes, " << counts.residentBytes << " resident bytes";
}

}  // namespace vesk::test
