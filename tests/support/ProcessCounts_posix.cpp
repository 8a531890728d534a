#include <dlfcn.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ProcessCounts.h"

// Present when a sanitizer runtime is linked in; its allocator then serves
// every allocation and glibc's statistics stay empty.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace vesk::test {

namespace {

// The iterator's own descriptor is counted too, every time alike.
long entriesOf(const char* folder) {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// A joined thread is still listed for a moment, while the kernel finishes
// its exit: it is past the point where it clears its id and wakes the
// joiner. Its flags say so from the start of its exit (PF_EXITING).
bool exiting(const std::filesystem::path& task) {
  constexpr unsigned long kExitingFlag = 0x4;
  std::ifstream stat(task / "stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // gone since it was listed
  // The name in parentheses may hold spaces; the flags are the 7th field after it.
  std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(line.substr(nameEnd + 1));
  unsigned long flags = 0;
  std::string skipped;
  for (int i = 0; i < 6; ++i) fields >> skipped;
  fields >> flags;
  return (flags & kExitingFlag) != 0;
}

long liveThreads() {
  long count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (!exiting(task.path())) ++count;
  }
  return count;
}

std::int64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // given in kB
  }
  return -1;
}

}  // namespace

ProcessCounts processCounts() {
  ProcessCounts counts;
  counts.threads = liveThreads();
  counts.handles = entriesOf("/proc/self/fd");
  if (__sanitizer_get_current_allocated_bytes) {
    counts.heapBytes = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
  } else {
    struct mallinfo2 heap = mallinfo2();
    counts.heapBytes = static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
  }
  counts.residentBytes = residentBytes();
  return counts;
}

std::chrono::milliseconds joinedThreadListed() { return std::chrono::milliseconds(0); }

bool moduleLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace vesk::test
