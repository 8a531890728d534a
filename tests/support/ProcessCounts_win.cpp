#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "tests/support/ProcessCounts.h"

namespace vesk::test {

namespace {

long threadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  long count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

// The C runtime's heap gives no count of what it holds: heapBytes stays
// unknown, and the private bytes are the resident figure for the record.
ProcessCounts processCounts() {
  ProcessCounts counts;
  counts.threads = threadsOfThisProcess();
  DWORD handles = 0;
  counts.handles = GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<long>(handles) : -1;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    counts.residentBytes = static_cast<std::int64_t>(memory.PrivateUsage);
  }
  return counts;
}

bool moduleLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace vesk::test
