// The simulator's child processes: what the coordinator writes to a child
// never waits for the child to read it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "simulator/Process.h"

namespace vesk::multisim {
namespace {

TEST(ProcessTest, WritingToAChildThatDoesNotReadQueuesAndNeverWaits) {
  ChildLaunch launch;
  launch.program = "sleep";  // reads nothing
  launch.arguments = {"60"};
  launch.folder = ".";
  std::string error;
  auto child = Child::start(launch, &error);
  ASSERT_TRUE(child) << error;

  // Far more than a pipe holds (64 KiB): a write that waited would never end.
  const std::string line(1000, 'x');
  auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(child->writeLine(line));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_GT(child->queuedInput(), 900u * 1000u);
  EXPECT_TRUE(child->flushInput());

  child->kill();
  EXPECT_EQ(child->finish(5000), "signal 9 (Killed)");
  EXPECT_FALSE(child->writeLine(line)) << "its input is closed";
}

}  // namespace
}  // namespace vesk::multisim
