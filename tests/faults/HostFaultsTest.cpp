// The voice client refusing the operations the plugin relies on: each
// refusal is logged, the game link still answers and nothing of the
// players, the local radios or the connection is lost.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/players/ServerProcedures.h"
#include "tests/faults/RunningPlugin.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr HostError kRefused = 1794;  // any code: the fake host names it in its text
constexpr const char* kJoinMessage = "joinServerChannel:ts.example.org,2000,,Alpha,,";

void reconnect(test::RunningPlugin& plugin) {
  ts3plugin_onConnectStatusChangeEvent(9, 0, 0);
  ts3plugin_onConnectStatusChangeEvent(9, 4, 0);
  ASSERT_TRUE(plugin.connectGame());
}

struct HostFault {
  int slot;
  const char* what;  // the operation that fails
  std::function<void(test::RunningPlugin&)> trigger;
  const char* line;  // the start of the line that names it
};

class HostFaultsTest : public ::testing::TestWithParam<HostFault> {};

TEST_P(HostFaultsTest, RefusalIsLoggedAndNothingIsLost) {
  const HostFault& fault = GetParam();
  test::RunningPlugin plugin;
  ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,", "setCurrentFrequencies:300,"}));

  plugin.host().failSlot(fault.slot, kRefused);
  fault.trigger(plugin);
  EXPECT_EQ(plugin.logged(fault.line), 1) << fault.what;
  plugin.host().failSlot(fault.slot, 0);

  EXPECT_TRUE(plugin.answers());
  EXPECT_TRUE(plugin.withRecord(5, [](Player&) {}));
  plugin.withLocal([](Player& local) {
    EXPECT_EQ(local.frequencies, std::vector<int>{300});
    EXPECT_EQ(local.alive, 1);
  });
  EXPECT_EQ(plugin.host().countOf(41), 0) << "connected while the host reported an error";
  EXPECT_EQ(plugin.host().outstandingAllocations(), 0);
}

const HostFault kHostFaults[] = {
    {19, "the connection's audio engine", reconnect,
     "The voice client gave no audio engine within 2000 ms: no squawks until it gives one"},
    {64, "the own client id", reconnect,
     "The voice client did not tell the own client id on the new connection: fake host error 1794"},
    {66, "the own nickname, for a server join",
     [](test::RunningPlugin& plugin) { ASSERT_TRUE(plugin.send({kJoinMessage})); },
     "failed to get nickname"},
    {92, "the connection status, while a server join waits for the disconnection",
     [](test::RunningPlugin& plugin) {
       ASSERT_TRUE(plugin.game().send(kJoinMessage));
       ASSERT_TRUE(plugin.host().waitForCalls(92, 1, 5s));
       // The join gives up once its patience has passed.
       plugin.clock().advance(kDisconnectPatienceSeconds);
       ASSERT_TRUE(plugin.answers());
       EXPECT_EQ(plugin.logged("joinServerChannel: the voice client did not disconnect within 10 seconds; not joining"),
                 1);
     },
     "joinServerChannel: the voice client cannot tell the connection status: fake host error 1794"},
};

INSTANTIATE_TEST_SUITE_P(Slots, HostFaultsTest, ::testing::ValuesIn(kHostFaults),
                         [](const ::testing::TestParamInfo<HostFault>& info) {
                           return "Slot" + std::to_string(info.param.slot);
                         });

// The version announcement every 30 s: the metadata write is the host's to
// refuse (the plugin command has no result).
TEST(HostFaultsVersionTest, RefusedAnnouncementsAreLoggedAndTheCyclesGoOn) {
  test::InstalledHost host;
  host.setOwnClientId(7);
  test::LogCapture log;
  host.failSlot(69, kRefused);
  {
    Ts3CommManager manager(1ms);
    manager.setPluginId("vesk-id");
    EXPECT_TRUE(test::waitUntil([&] {
      return log.count("Writing the plugin version into the own client's metadata failed: fake host error 1794") >= 2;
    }));
    host.failSlot(69, 0);
    host.clearCalls();
    ASSERT_TRUE(host.waitForCalls(69, 2, 10s));
  }
  EXPECT_EQ(host.outstandingAllocations(), 0);
}

}  // namespace
}  // namespace vesk
