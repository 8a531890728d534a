/*
 * Tests the keep-alive watchdog against a faked clock. A connection or a ping arms it. After more
 * than 15 silent seconds a check fires once, calls the registered "resetAll" procedure and logs
 * the reset. It then stays disarmed until the next ping or connection. The fixture installs a
 * registry with a counting "resetAll" and disarms the watchdog, because its state outlives each
 * test.
 */
#include "plugin/gamelink/KeepAlive.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

std::atomic<int> gResets{0};
// The watchdog must call the reset with neither server nor message. The counter is atomic because
// the thread test reads it while the watchdog thread writes it.
int countReset(MessageServer* server, Message* message) {
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(message, nullptr);
  ++gResets;
  return 1;
}

class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gResets = 0;
    registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"resetAll", &countReset}));
    setProcedureRegistry(&registry_);
    // Clears any arming left by an earlier test, so every test starts from "no game seen".
    disarmKeepAlive();
  }
  // Unregisters before registry_ is destroyed, so no later code reaches a dangling registry.
  void TearDown() override { setProcedureRegistry(nullptr); }

  test::FakeClock clock_;
  test::LogCapture log_;
  ProcedureRegistry registry_;
};

TEST_F(KeepAliveTest, FiresOnceAfterMoreThanFifteenSilentSeconds) {
  armKeepAlive();  // a game client connected
  // Exactly 15 silent seconds do not fire; the 16th does, so the limit is strictly more than 15.
  clock_.advance(15);
  EXPECT_FALSE(checkKeepAlive());
  clock_.advance(1);
  EXPECT_TRUE(checkKeepAlive());
  EXPECT_EQ(gResets, 1);
  EXPECT_EQ(log_.count("No ping within last 15 seconds, performing reset on ALL values"), 1);

  clock_.advance(100);
  EXPECT_FALSE(checkKeepAlive());  // disarmed until the next ping or connection
  EXPECT_EQ(gResets, 1);
}

TEST_F(KeepAliveTest, PingsReArmAndPostponeIt) {
  EXPECT_FALSE(checkKeepAlive());  // no game seen yet
  for (int i = 0; i < 10; ++i) {
    rpc_ping(nullptr, nullptr);
    clock_.advance(5);
    EXPECT_FALSE(checkKeepAlive());
  }
  // The last ping came before the final 5-second step, so 5 + 12 = 17 silent seconds exceed 15.
  clock_.advance(12);
  EXPECT_TRUE(checkKeepAlive());
  rpc_ping(nullptr, nullptr);
  clock_.advance(16);
  EXPECT_TRUE(checkKeepAlive());
  EXPECT_EQ(gResets, 2);
}

TEST_F(KeepAliveTest, WithoutResetAllEntryTheWatchdogOnlyDisarms) {
  ProcedureRegistry empty;
  setProcedureRegistry(&empty);
  armKeepAlive();
  clock_.advance(16);
  EXPECT_TRUE(checkKeepAlive());
  // Firing without a "resetAll" entry still disarms, which clears the ping time to 0.
  EXPECT_EQ(lastPingTime(), 0);
  EXPECT_EQ(gResets, 0);
}

TEST_F(KeepAliveTest, TheWatchdogThreadChecksUntilStopped) {
  platform::StopSignal stop;
  std::thread watchdog([&] { ResetTimer_Thread(stop); });
  armKeepAlive();
  clock_.advance(16);
  // The thread checks on its own schedule, so this polls for up to 5 seconds instead of expecting
  // an immediate reset.
  EXPECT_TRUE(test::waitUntil([] { return gResets.load() == 1; }, std::chrono::seconds(5)));
  auto stopping = std::chrono::steady_clock::now();
  stop.request();
  watchdog.join();
  // The stop wakes it from its two-second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vesk
