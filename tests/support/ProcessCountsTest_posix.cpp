// The thread count that the repeated-life tests compare: a thread that has
// been joined must not be counted, or a life that ends a thread just before
// the count reads as a thread given back later.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/ProcessCounts.h"

namespace vesk::test {
namespace {

// The joiner is woken early in a thread's exit, before the thread closes
// its descriptors: a thread with a table of its own and thousands of
// descriptors in it is still ending, for a millisecond or more, when the
// count is read.
void endSlowly(int descriptors) {
  if (unshare(CLONE_FILES) != 0) return;
  for (int i = 0; i < descriptors; ++i) {
    if (dup(STDERR_FILENO) < 0) return;
  }
}

TEST(ProcessCountsTest, AThreadJoinedIsNotCountedWhileTheSystemStillEndsIt) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const int descriptors = static_cast<int>(limit.rlim_cur) - 64;

  // The first thread may start one of the runtime's own (ThreadSanitizer's).
  std::thread([] {}).join();
  const long before = processCounts().threads;
  for (int round = 0; round < 20; ++round) {
    std::thread([descriptors] { endSlowly(descriptors); }).join();
    ASSERT_EQ(processCounts().threads, before) << "round " << round;
  }
}

}  // namespace
}  // namespace vesk::test
