// Games that misbehave on the real game link: one that writes half a message
// and goes away, and a flood of messages while the voice client tears the
// link down. The plugin neither crashes nor hangs, and the next game is
// served with every player still known.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/ConnectionStatus.h"
#include "plugin/gamelink/PipeServer.h"
#include "tests/faults/RunningPlugin.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

void expectPlayersKnown() {
  EXPECT_TRUE(test::RunningPlugin::withRecord(5, [](Player&) {}));
  EXPECT_TRUE(test::RunningPlugin::withRecord(9, [](Player&) {}));
}

TEST(GameLinkFaultsTest, GameThatWritesHalfAMessageAndGoesAwayLeavesTheLinkToTheNext) {
  struct Case {
    const char* name;
    const char* half;  // what the game wrote before it went
    bool staysConnected;  // vanishes without closing its end
  };
  const Case cases[] = {
      {"entry cut short", "update3DPositions:5,0,1.0,2.0", false},
      {"name cut short", "setPlayerLi", false},
      {"two bytes", "up", false},
      {"answer never read", "getPluginVersion:", false},
      {"list cut mid-number", "setPlayerList:5,9,1", false},
      {"name cut short, then silent", "setPlayerLi", true},
  };
  test::RunningPlugin plugin;
  ASSERT_TRUE(plugin.send({"setPlayerList:5,9,"}));
  ASSERT_TRUE(plugin.closeGame());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int refusedBefore = plugin.logged("INVALID DATA");
    tools::PipeClient half;
    ASSERT_TRUE(test::waitUntil([&] {
      std::string error;
      return half.connect(&error);
    }));
    ASSERT_TRUE(half.send(c.half));
    if (c.staysConnected) {
      // The link drops a client that says nothing more for 10 seconds,
      // counted from what it last read: the clock moves once the plugin has
      // read (and refused) the half message, or it would count as heard at
      // the new time.
      ASSERT_TRUE(test::waitUntil([&] { return plugin.logged("INVALID DATA") > refusedBefore; }));
      plugin.clock().advance(kSilenceLimitSeconds + 1);
      EXPECT_TRUE(test::waitUntil([&] { return plugin.logged("No message for 10 seconds, disconnecting") == 1; }));
    }
    half.close();
    ASSERT_TRUE(plugin.connectGame());
    EXPECT_TRUE(plugin.answers());
    ASSERT_TRUE(plugin.closeGame());
    expectPlayersKnown();
  }
}

// The game floods the link as the voice client disconnects: the link stops
// at once, the flood only meets a closed link, and a new link after the
// next connection serves the next game.
TEST(GameLinkFaultsTest, FloodWhileDisconnectingNeitherHangsNorLosesThePlayers) {
  constexpr int kMessages = 10000;
  test::RunningPlugin plugin;
  ASSERT_TRUE(plugin.send({"setPlayerList:5,9,", "setCurrentFrequencies:300,"}));

  std::atomic<int> sent{0};
  std::thread game([&] {
    const std::string texts[] = {"update3DPositions:5,0,1.0,2.0,0.0,1.0,0,9,1,3.0,4.0,0.0,0.5,1.0,0,",
                                 "getPluginVersion:", "setCurrentFrequencies:300,", "ping:"};
    for (int i = 0; i < kMessages; ++i) {
      if (!plugin.game().send(texts[i % 4])) break;  // the link is gone
      sent = i + 1;
    }
  });
  ASSERT_TRUE(test::waitUntil([&] { return sent.load() >= kMessages / 10; }));
  auto disconnected = std::async(std::launch::async, [] { ts3plugin_onConnectStatusChangeEvent(9, 0, 0); });
  ASSERT_EQ(disconnected.wait_for(30s), std::future_status::ready) << "the disconnection hangs";
  game.join();

  ts3plugin_onConnectStatusChangeEvent(9, 4, 0);
  ASSERT_TRUE(plugin.connectGame());
  EXPECT_TRUE(plugin.answers());
  expectPlayersKnown();
  plugin.withLocal([](Player& local) { EXPECT_EQ(local.frequencies, std::vector<int>{300}); });
}

// A game that asks and asks but never reads: what waits for it is bounded,
// and once it reads the link serves it again.
TEST(GameLinkFaultsTest, GameThatNeverReadsHasItsQueueBounded) {
  constexpr int kRequests = 5000;
  test::RunningPlugin plugin;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(plugin.game().send("getPluginVersion:"));
  EXPECT_TRUE(test::waitUntil([&] {
    return plugin.logged("The game reads nothing: messages for it are dropped until it reads again") == 1;
  }));

  int received = 0;
  std::string reply;
  while (plugin.game().receive(&reply, 500ms) == tools::PipeClient::Receive::Message) ++received;
  EXPECT_LT(received, kRequests);
  EXPECT_TRUE(plugin.answers());
}

// While the game reads nothing, speakers start and stop. Once it reads
// again it learns each one's latest radio and talk state: one who stopped
// does not talk on for the game.
TEST(GameLinkFaultsTest, GameThatReadsAgainLearnsEachSpeakersLatestState) {
  constexpr int kRequests = 5000;
  test::RunningPlugin plugin;
  ASSERT_TRUE(plugin.send({"setPlayerList:5,6,"}));
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(plugin.game().send("getPluginVersion:"));
  ASSERT_TRUE(test::waitUntil([&] {
    return plugin.logged("The game reads nothing: messages for it are dropped until it reads again") == 1;
  }));

  test::RunningPlugin::command("tsTalkingUpdate:5,0,");
  ts3plugin_onTalkStatusChangeEvent(9, 1, 0, 5);
  ts3plugin_onTalkStatusChangeEvent(9, 0, 0, 5);
  test::RunningPlugin::command("tsTalkingUpdate:6,1,");

  std::vector<std::string> told;
  std::string text;
  while (plugin.game().receive(&text, 500ms) == tools::PipeClient::Receive::Message) {
    if (text.rfind("handleGetPluginVersion:", 0) != 0) told.push_back(text.substr(0, text.size() - 1));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"radioUpdate:5,0,0,0.000000,", "remoteStopSpeaking:5,0,",
                                            "radioUpdate:6,0,0,0.000000,", "remoteStartSpeaking:6,1,"}));
}

// Another voice client of the same user runs, and its plugin serves the
// game link: this one says so at once instead of waiting for the link, and
// tries again at its next connection.
TEST(GameLinkFaultsTest, ASecondVoiceClientIsToldNotWaitedForAndTriedAgainAtTheNextConnection) {
  test::RunningPlugin plugin;
  ts3plugin_onConnectStatusChangeEvent(9, kStatusDisconnected, 0);
  auto other = std::make_unique<PipeServer>();  // the other voice client's game link
  ASSERT_EQ(other->openMessageSource(), 1);

  auto connected = std::async(std::launch::async,
                              [] { ts3plugin_onConnectStatusChangeEvent(9, kStatusConnectionEstablished, 0); });
  EXPECT_EQ(connected.wait_for(10s), std::future_status::ready) << "the connection event waits for the link";
  EXPECT_EQ(plugin.logged("Another voice client serves the game link: this one does not"), 1);
  other.reset();  // the other voice client ends (and with it a wait for its link)
  connected.get();

  ts3plugin_onConnectStatusChangeEvent(9, kStatusDisconnected, 0);
  ts3plugin_onConnectStatusChangeEvent(9, kStatusConnectionEstablished, 0);
  EXPECT_TRUE(plugin.connectGame());
}

}  // namespace
}  // namespace vesk
