// The plugin connected and disconnected again and again while loaded, as
// over days of a voice client joining and leaving servers, with a game on
// the link and another user on the radio in each connection.

#include <gtest/gtest.h>

#include "platform/ProcessClock.h"
#include "bindings/api8/PluginExports.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/Lives.h"
#include "tests/support/TempDir.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

constexpr ConnectionHandle kConnection = 1;
constexpr ClientId kSpeaker = 5;
constexpr int kStatusDisconnected = 0;
constexpr int kStatusConnected = 4;

class ConnectionCyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setConnection(kConnection);
    host_.setOwnClientId(7);
    host_.setAudioSystem(engine_.system());
    ts3plugin_setFunctionPointers(host_.table());
    // The plugin's pauses after opening the game link and after a
    // disconnect would take most of the time of a thousand connections,
    // and change nothing of what they hold.
    platform::setPauseForTesting([](std::chrono::milliseconds) {});
  }
  void TearDown() override { platform::setPauseForTesting(nullptr); }

  void connection() {
    ts3plugin_onConnectStatusChangeEvent(kConnection, kStatusConnected, 0);
    {
      tools::PipeClient game;
      ASSERT_NO_FATAL_FAILURE(test::connectGame(game));
      ASSERT_NO_FATAL_FAILURE(test::gameSends(game, test::kGameTraffic));
      FMOD::Channel* voice = sim::startChannel(engine_.system(), 2);
      ts3plugin_onFMODChannelCreatedEvent(kConnection, kSpeaker, voice->handle());
      ts3plugin_onPluginCommandEvent(kConnection, "VESK", test::kRadioStarts);
      ts3plugin_onPluginCommandEvent(kConnection, "VESK", test::kTalkingStarts);
      ts3plugin_onTalkStatusChangeEvent(kConnection, 1, 0, kSpeaker);
      EXPECT_FLOAT_EQ(engine_.state(voice).volume, test::kRadioVolume) << "the radio chain is not on the speaker's voice";
      ASSERT_NO_FATAL_FAILURE(test::gameSends(game, {"update3DPositions:5,1,4,5,7,1.0,0.9,0,"}));
      ts3plugin_onPluginCommandEvent(kConnection, "VESK", test::kTalkingStops);
      ts3plugin_onTalkStatusChangeEvent(kConnection, 0, 0, kSpeaker);
      sim::endChannel(voice);
    }
    ts3plugin_onConnectStatusChangeEvent(kConnection, kStatusDisconnected, 0);
  }

  test::TempDir workDir_{true};
  test::TempDir linkDir_;
  sim::FakeHost host_;
  test::BoundEngine engine_;
};

TEST_F(ConnectionCyclesTest, ConnectingAndDisconnectingAgainAndAgainHoldsNothingBack) {
  ts3plugin_registerPluginCommandID("vesk_cycles");
  ts3plugin_init();  // connected already: the first connection opens here
  ts3plugin_onConnectStatusChangeEvent(kConnection, kStatusDisconnected, 0);
  test::liveAgainAndAgain(VESK_CONNECT_CYCLES, host_, [this] { connection(); });
  ts3plugin_shutdown();
}

}  // namespace
}  // namespace vesk
