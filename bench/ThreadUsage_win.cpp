/*
 * Builds the same per-thread map on Windows from a Toolhelp snapshot of every thread in the
 * system, keeping this process's threads with kernel plus user time; wake-ups are always -1.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "bench/ThreadUsage.h"

namespace vesk::tools {

namespace {

double seconds(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  // The two 32-bit halves form one count of 100-ns ticks; 15,625,000 ticks give 1.5625 s.
  return static_cast<double>(ticks.QuadPart) / 1e7;  // 100-ns units
}

}  // namespace

std::map<unsigned long, ThreadCost> currentThreads() {
  std::map<unsigned long, ThreadCost> threads;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    FILETIME created, exited, kernel, user;
    // Threads that cannot be opened or whose times cannot be read are left out of the map.
    if (thread && GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
      threads[entry.th32ThreadID] = {seconds(kernel) + seconds(user), -1};
    }
    if (thread) CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return threads;
}

}  // namespace vesk::tools
