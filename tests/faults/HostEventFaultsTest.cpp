// The voice client's events on its own threads: while ts3plugin_shutdown
// runs, after it, and inside the host calls the plugin makes. Shut-down
// waits for the events inside and frees nothing under them; later events
// return at once; a disconnection reported on the game link's own thread
// does not make that thread wait for itself.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessClock.h"
#include "plugin/core/ConnectionStatus.h"
#include "standins/voiceclient/EventThreads.h"
#include "tests/faults/RunningPlugin.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr ClientId kSpeaker = 5;

// Whether a game finds a game link to connect to.
bool gameLinkListens() {
  tools::PipeClient probe;
  std::string error;
  return probe.connect(&error);
}

// An event that entered before shut-down is held inside a host call; a
// shut-down that freed what the event uses would be done long before the
// host returns.
void expectShutdownWaitsForTheHeldEvent(test::RunningPlugin& plugin, int heldSlot) {
  ASSERT_TRUE(plugin.host().waitUntilHeld(heldSlot, 10s));
  auto shutdown = std::async(std::launch::async, [&] { plugin.shutdown(); });
  EXPECT_EQ(shutdown.wait_for(500ms), std::future_status::timeout) << "shut down under an event";
  plugin.host().releaseSlot(heldSlot);
  shutdown.get();
}

TEST(HostEventFaultsTest, ShutdownWaitsForAnEventInsideAndFreesNothingUnderIt) {
  test::RunningPlugin plugin;
  // The local user starts talking: the event asks for the own id before it
  // tells the other plugins, holding no lock meanwhile.
  plugin.host().holdSlot(64);
  std::thread event([] { ts3plugin_onTalkStatusChangeEvent(9, 1, 0, test::RunningPlugin::kOwnId); });
  expectShutdownWaitsForTheHeldEvent(plugin, 64);
  event.join();
  EXPECT_EQ(plugin.log().back(), "Shutdown Complete");
}

TEST(HostEventFaultsTest, AConnectionReportedAsShutdownBeginsLeavesNoGameLink) {
  test::RunningPlugin plugin;
  ts3plugin_onConnectStatusChangeEvent(9, kStatusDisconnected, 0);
  ASSERT_FALSE(gameLinkListens());
  // The connection asks for the own id before it opens the game link.
  plugin.host().holdSlot(64);
  std::thread event([] { ts3plugin_onConnectStatusChangeEvent(9, kStatusConnectionEstablished, 0); });
  expectShutdownWaitsForTheHeldEvent(plugin, 64);
  event.join();
  EXPECT_FALSE(gameLinkListens());
}

TEST(HostEventFaultsTest, EventsAfterShutdownReturnAtOnce) {
  test::RunningPlugin plugin;
  FMOD::Channel* voice = sim::startChannel(plugin.system(), 2);
  plugin.shutdown();
  plugin.host().clearCalls();

  ts3plugin_registerPluginCommandID("vesk-id");
  test::RunningPlugin::command("tsTalkingUpdate:5,1,");
  ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kSpeaker);
  ts3plugin_onFMODChannelCreatedEvent(9, kSpeaker, voice->handle());
  ts3plugin_onPlaybackShutdownCompleteEvent(9);
  ts3plugin_onConnectStatusChangeEvent(9, kStatusConnectionEstablished, 0);
  ts3plugin_onConnectStatusChangeEvent(9, kStatusDisconnected, 0);

  EXPECT_TRUE(plugin.host().calls().empty());
  EXPECT_FALSE(gameLinkListens());
  sim::endChannel(voice);
}

// Every kind of event, each on a thread of its own, over and over, before,
// while and after the plugin shuts down. The sanitizers watch what they
// touch; nothing of the plugin may be left running.
TEST(HostEventFaultsTest, EventsOnManyThreadsWhileShuttingDown) {
  platform::setPauseForTesting([](std::chrono::milliseconds) {});  // each connection would pause
  {
    test::RunningPlugin plugin;
    ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,", "setCurrentFrequencies:300,"}));
    FMOD::Channel* voice = sim::startChannel(plugin.system(), 2);
    auto alternate = [](std::function<void(int)> event) {
      return [event, next = 0]() mutable {
        event(next);
        next = 1 - next;
      };
    };
    {
      sim::EventThreads events({
          [] { ts3plugin_registerPluginCommandID("vesk-id"); },
          [] { test::RunningPlugin::command("tsTalkingUpdate:5,1,"); },
          [] { test::RunningPlugin::command("tsRadioUpdate:5,300,1,radio_A,1.0,"); },
          [] { test::RunningPlugin::command("tsAliveUpdate:5,1,"); },
          [] { test::RunningPlugin::command("tsVersion:5,1,0,13"); },
          alternate([](int talking) { ts3plugin_onTalkStatusChangeEvent(9, talking, 0, kSpeaker); }),
          alternate([](int talking) { ts3plugin_onTalkStatusChangeEvent(9, talking, 0, test::RunningPlugin::kOwnId); }),
          [voice] { ts3plugin_onFMODChannelCreatedEvent(9, kSpeaker, voice->handle()); },
          [] { ts3plugin_onPlaybackShutdownCompleteEvent(9); },
          alternate([](int connected) {
            ts3plugin_onConnectStatusChangeEvent(9, connected ? kStatusConnectionEstablished : kStatusDisconnected, 0);
          }),
      });
      ASSERT_TRUE(events.waitForRounds(3, 30s));
      plugin.shutdown();
      ASSERT_TRUE(events.waitForRounds(6, 30s));
    }
    EXPECT_EQ(plugin.log().back(), "Shutdown Complete");
    EXPECT_FALSE(gameLinkListens());
    sim::endChannel(voice);
  }
  platform::setPauseForTesting(nullptr);
}

// The disconnection stops push-to-talk, waiting for its thread, without the
// registry lock: whoever works on the players meanwhile (a game procedure,
// the audio engine's callbacks) is not held up by the join, nor holds it up.
TEST(HostEventFaultsTest, DisconnectionStopsPushToTalkWithoutTheRegistryLock) {
  test::RunningPlugin plugin;
  std::future<void> disconnected;
  {
    std::lock_guard<PlayerRegistry> players(playerRegistry());
    disconnected = std::async(std::launch::async, [] { ts3plugin_onConnectStatusChangeEvent(9, kStatusDisconnected, 0); });
    EXPECT_EQ(disconnected.wait_for(10s), std::future_status::ready) << "the disconnection waits for the registry lock";
  }
  disconnected.get();
}

// A server join disconnects on the game link's listen thread, and the
// voice client reports the disconnection inside that call, on that thread:
// the link stops once the join has connected, and the next link serves the
// game.
TEST(HostEventFaultsTest, AJoinWhoseDisconnectionIsReportedInsideTheCallConnects) {
  test::RunningPlugin plugin;
  plugin.host().reportStatusEventsWithinCalls(&ts3plugin_onConnectStatusChangeEvent);
  ASSERT_TRUE(plugin.game().send("joinServerChannel:ts.example.org,2000,,Alpha,,"));
  ASSERT_TRUE(plugin.host().waitForCalls(41, 1, 10s));
  EXPECT_EQ(plugin.host().argsOf(41),
            std::vector<std::string>{"9,(null),ts.example.org,2000,Local Player,Alpha,(null),,"});
  EXPECT_TRUE(plugin.connectGame());
}

}  // namespace
}  // namespace vesk
