#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "tests/support/ProcessCounts.h"

namespace vesk::test {

namespace {

// NtQueryInformationThread's class for the address a thread started at.
constexpr int kThreadStartAddress = 9;
using QueryThread = LONG(WINAPI*)(HANDLE thread, int infoClass, void* info, ULONG size, ULONG* returned);

// Whether the thread started in the system's own thread pool (ntdll), which
// comes and goes as the system pleases: the I/O of the pipe wakes it, and
// it ends a while after, whatever the plugin does.
bool systemPoolThread(DWORD id, QueryThread query, const MODULEINFO& ntdll) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
  if (!thread) return false;
  void* start = nullptr;
  bool known = query(thread, kThreadStartAddress, &start, sizeof start, nullptr) == 0;
  CloseHandle(thread);
  auto* base = static_cast<char*>(ntdll.lpBaseOfDll);
  return known && static_cast<char*>(start) >= base && static_cast<char*>(start) < base + ntdll.SizeOfImage;
}

long threadsOfThisProcess() {
  HMODULE ntdllModule = GetModuleHandleA("ntdll.dll");
  auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(GetProcAddress(ntdllModule, "NtQueryInformationThread")));
  MODULEINFO ntdll{};
  if (!query || !GetModuleInformation(GetCurrentProcess(), ntdllModule, &ntdll, sizeof ntdll)) return -1;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  long count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && !systemPoolThread(entry.th32ThreadID, query, ntdll)) {
      ++count;
    }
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

std::chrono::milliseconds joinedThreadListed() { return std::chrono::seconds(1); }

bool moduleLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace vesk::test
