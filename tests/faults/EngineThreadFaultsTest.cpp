// The audio engine's thread as a real engine runs it: the plugin's
// callbacks under the engine's own lock, which every entry point takes. A
// callback that waits for a lock some plugin thread holds while it calls
// the engine deadlocks the engine and that thread (the voice client's GUI,
// the game link). Each test fails fast, with a line, instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/players/SpeakerChannels.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/faults/RunningPlugin.h"
#include "tests/support/Watchdog.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr ClientId kDirectSpeaker = 5;
constexpr ClientId kOtherSpeaker = 6;
constexpr ClientId kLastSpeaker = 8;
constexpr auto kDeadlockLimit = 30s;

// The engine ends a voice channel the moment the plugin next calls the host
// to place, mute or unmute a client (armed), and that host call returns
// only once the channel's end callback has started, under the engine's
// lock: whatever the plugin calls on the engine next meets that lock.
struct EngineEndsChannel {
  HostFunctionTable original{};
  FMOD::Channel* channel = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<bool> ended{false};
  std::thread engine;
  // With a system: the engine also starts the next voice at the ended
  // channel's index at once, and the host call returns after that.
  FMOD::System* reusing = nullptr;
  FMOD::Channel* successor = nullptr;

  static EngineEndsChannel& instance() {
    static EngineEndsChannel state;
    return state;
  }

  static void duringHostCall() {
    EngineEndsChannel& self = instance();
    if (!self.armed.exchange(false)) return;
    int index = -1;
    if (self.reusing) self.channel->getIndex(&index);
    self.engine = std::thread([&self, index] {
      sim::endChannel(self.channel);
      if (self.reusing) self.successor = sim::startChannel(self.reusing, index);
      self.ended = true;
    });
    test::waitUntil([&self] { return self.ended || (!self.reusing && engineCallbacksRunning() > 0); }, 10s);
  }

  static HostError position(ConnectionHandle conn, ClientId client, const HostVector* at, const void* reserved) {
    duringHostCall();
    return instance().original.setClient3DPosition(conn, client, at, reserved);
  }
  static HostError mute(ConnectionHandle conn, const ClientId* ids, const char* code) {
    duringHostCall();
    return instance().original.muteClients(conn, ids, code);
  }
  static HostError unmute(ConnectionHandle conn, const ClientId* ids, const char* code) {
    duringHostCall();
    return instance().original.unmuteClients(conn, ids, code);
  }

  // Hooks the plugin's host table (installed at init).
  void hook(FMOD::Channel* ending, FMOD::System* reuseIndexOf = nullptr) {
    channel = ending;
    reusing = reuseIndexOf;
    successor = nullptr;
    ended = false;
    original = host;
    host.setClient3DPosition = &position;
    host.muteClients = &mute;
    host.unmuteClients = &unmute;
  }
  // Waits for the engine's thread and gives the plugin its host table back.
  void join() {
    if (engine.joinable()) engine.join();
    host = original;
  }
};

// Each path on which a plugin thread holds the registry lock (and a
// record's) while it calls the engine, run while the engine ends a channel.
struct Path {
  const char* name;
  std::function<void(std::optional<test::RunningPlugin>&)> run;
};

const Path kPaths[] = {
    {"positions", [](auto& plugin) { plugin->send({"update3DPositions:5,0,1.0,2.0,0.0,1.0,0,"}); }},
    {"talk status", [](auto&) { ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kDirectSpeaker); }},
    {"talking update", [](auto&) { test::RunningPlugin::command("tsTalkingUpdate:5,0,"); }},
    {"alive update", [](auto&) { test::RunningPlugin::command("tsAliveUpdate:5,0,"); }},
    {"player list", [](auto& plugin) { plugin->send({"setPlayerList:8,"}); }},
    {"reset", [](auto& plugin) { plugin->send({"resetAll:"}); }},
    {"shutdown", [](auto& plugin) { plugin.reset(); }},
};

class EngineLockTest : public ::testing::TestWithParam<Path> {};

TEST_P(EngineLockTest, TheEnginesEndCallbackUnderItsLockDeadlocksNoPluginThread) {
  std::optional<test::RunningPlugin> plugin(std::in_place);
  sim::setCallbacksUnderEngineLock(true);
  FMOD::System* system = plugin->system();
  ASSERT_TRUE(plugin->send({"aliveStatus:1,", "setPlayerList:5,6,8,",
                            "update3DPositions:5,0,1.0,2.0,0.0,1.0,0,6,0,3.0,0.0,0.0,1.0,0,8,0,4.0,0.0,0.0,1.0,0,"}));
  // The channel that ends is one the last speaker had before his current
  // one: it carries the end callback whatever record goes first.
  FMOD::Channel* ending = sim::startChannel(system);
  ts3plugin_onFMODChannelCreatedEvent(9, kLastSpeaker, ending->handle());
  for (ClientId id : {kDirectSpeaker, kOtherSpeaker, kLastSpeaker}) {
    ts3plugin_onFMODChannelCreatedEvent(9, id, sim::startChannel(system)->handle());
  }
  test::RunningPlugin::command("tsAliveUpdate:5,1,");
  test::RunningPlugin::command("tsTalkingUpdate:5,0,");

  EngineEndsChannel& engine = EngineEndsChannel::instance();
  engine.hook(ending);
  engine.armed = true;
  // The path may run on the game link's thread: the engine's thread must
  // finish too.
  test::finishesWithin(kDeadlockLimit, GetParam().name, [&] {
    GetParam().run(plugin);
    engine.join();
  });
  EXPECT_FALSE(engine.armed) << "the path called none of the hooked host slots";

  if (plugin) {
    EXPECT_TRUE(plugin->answers());
    // The ended channel is forgotten; the last speaker keeps his current one.
    plugin->withRecord(kLastSpeaker, [&](Player& speaker) {
      EXPECT_NE(speaker.getChannel(), nullptr);
      EXPECT_NE(speaker.getChannel(), ending);
    });
    std::lock_guard<std::mutex> guard(channelClientLock());
    EXPECT_FALSE(channelClientMap().contains(ending));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPathThatCallsTheEngineUnderTheRegistryLock, EngineLockTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// The engine's thread calls the rolloff and end callbacks while another
// thread holds every lock of the plugin it could reach: both return.
TEST(EngineThreadTest, CallbacksReturnWhileAnotherThreadHoldsEveryPluginLock) {
  test::RunningPlugin plugin;
  FMOD::System* system = plugin.system();
  ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,6,", "update3DPositions:5,0,12.0,0.0,0.0,1.0,0,"}));
  FMOD::Channel* evaluated = sim::startChannel(system);
  FMOD::Channel* ending = sim::startChannel(system);
  ts3plugin_onFMODChannelCreatedEvent(9, kDirectSpeaker, evaluated->handle());
  ts3plugin_onFMODChannelCreatedEvent(9, kOtherSpeaker, ending->handle());

  float gain = -1.0f;
  {
    std::lock_guard<PlayerRegistry> registry(playerRegistry());
    Player* speaker = playerRegistry().find(kDirectSpeaker);
    ASSERT_NE(speaker, nullptr);
    std::lock_guard<Player> record(*speaker);
    Player& local = *dataManager()->getLocalPlayer();
    std::lock_guard<Player> localRecord(local);
    std::lock_guard<std::mutex> sounds(soundLibraryLock());
    std::lock_guard<std::mutex> channels(channelClientLock());
    test::finishesWithin(kDeadlockLimit, "the engine's callbacks", [&] {
      gain = sim::evaluateRolloff(evaluated, 12.0f);
      sim::endChannel(ending);
    });
  }
  EXPECT_FLOAT_EQ(gain, 0.7f);
  plugin.withRecord(kOtherSpeaker, [](Player& speaker) { EXPECT_EQ(speaker.getChannel(), nullptr); });
  EXPECT_EQ(plugin.logged("Setting player[6] channel NULL"), 1);
}

// The engine ends a talking speaker's voice channel while a plugin thread
// works on him, under the registry's and his record's locks (here: while
// the host places his voice), and at once starts the next voice at the
// same index. From the end callback on, the plugin calls nothing on the
// ended channel, nor on the voice that took its index, and logs no error.
TEST(EngineThreadTest, AChannelThatEndsWhileAPluginThreadWorksOnItsSpeakerIsLeftAloneFromItsEndOn) {
  struct Case {
    const char* name;
    bool transmitting;
  };
  for (const Case& c : {Case{"direct", false}, Case{"radio", true}}) {
    test::RunningPlugin plugin;
    FMOD::System* system = plugin.system();
    ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,", "setCurrentFrequencies:100,"}));
    FMOD::Channel* ending = sim::startChannel(system);
    ts3plugin_onFMODChannelCreatedEvent(9, kDirectSpeaker, ending->handle());
    test::RunningPlugin::command("tsAliveUpdate:5,1,");
    test::RunningPlugin::command("tsRadioUpdate:5,100,1,radio_A,1.0,");
    test::RunningPlugin::command(std::string("tsTalkingUpdate:5,") + (c.transmitting ? "1," : "0,"));
    ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kDirectSpeaker);
    ASSERT_TRUE(plugin.send({"update3DPositions:5,0,1.0,2.0,0.0,0.8,0,5,1,0.0,0.0,0.0,1.0,1.0,0,"}));
    const int errorsBefore = plugin.logged("FMOD error!");

    EngineEndsChannel& engine = EngineEndsChannel::instance();
    engine.hook(ending, system);
    engine.armed = true;
    ASSERT_TRUE(plugin.send({"update3DPositions:5,0,3.0,2.0,0.0,0.6,0,5,1,0.0,0.0,0.0,0.9,1.0,0,"})) << c.name;
    engine.join();
    ASSERT_FALSE(engine.armed) << c.name << ": the host was not asked to place the voice";
    ASSERT_NE(engine.successor, nullptr);

    EXPECT_EQ(sim::deadHandleCalls(), std::vector<std::string>{}) << c.name;
    sim::ChannelState next;
    ASSERT_TRUE(sim::channelState(engine.successor, &next));
    EXPECT_EQ(next.volume, 1.0f) << c.name << ": the next voice at the index was changed";
    EXPECT_TRUE(next.dsps.empty()) << c.name;
    EXPECT_EQ(plugin.logged("FMOD error!"), errorsBefore) << c.name;
    plugin.withRecord(kDirectSpeaker, [](Player& speaker) { EXPECT_EQ(speaker.getChannel(), nullptr); });
  }
}

// The engine's answer that a voice channel has ended, invalid handle (36)
// or stolen (11), to a call the plugin makes on it between its look-up and
// the call: no error in the log (the channel's end has its own line when
// its record lets it go). Any other refusal is one.
TEST(EngineThreadTest, AnEndedVoiceChannelsAnswerIsNoErrorInTheLog) {
  struct Case {
    FMOD_RESULT answer;
    int errors;
  };
  for (const Case& c : {Case{FMOD_ERR_INVALID_HANDLE, 0}, Case{FMOD_ERR_CHANNEL_STOLEN, 0}, Case{FMOD_ERR_MEMORY, 1}}) {
    test::RunningPlugin plugin;
    ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,", "setCurrentFrequencies:100,"}));
    ts3plugin_onFMODChannelCreatedEvent(9, kDirectSpeaker, sim::startChannel(plugin.system())->handle());
    test::RunningPlugin::command("tsAliveUpdate:5,1,");
    test::RunningPlugin::command("tsRadioUpdate:5,100,1,radio_A,1.0,");
    ASSERT_TRUE(plugin.send({"update3DPositions:5,1,0.0,0.0,0.0,1.0,1.0,0,"}));
    const int errorsBefore = plugin.logged("FMOD error!");
    // The radio chain goes on the voice as the speaker keys his radio.
    sim::failNext("FMOD_Channel_AddDSP", c.answer);
    test::RunningPlugin::command("tsTalkingUpdate:5,1,");
    ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kDirectSpeaker);
    EXPECT_EQ(plugin.logged("FMOD error!") - errorsBefore, c.errors) << c.answer;
  }
}

// The squawk library asks the host for the engine for up to seconds while
// a connection comes up: meanwhile its lock stays free for speakers.
TEST(EngineThreadTest, TheSoundLibraryLockStaysFreeWhileTheLibraryWaitsForTheHost) {
  test::RunningPlugin plugin;
  static std::atomic<bool> asked{false};
  static std::atomic<bool> answer{false};
  static HostError (*original)(ConnectionHandle, FMOD::System**) = nullptr;
  asked = false;
  answer = false;
  ts3plugin_onConnectStatusChangeEvent(9, 0, 0);
  original = host.getAudioSystem;
  host.getAudioSystem = [](ConnectionHandle conn, FMOD::System** system) {
    asked = true;
    test::waitUntil([] { return answer.load(); }, 10s);
    return original(conn, system);
  };
  std::thread connecting([] { ts3plugin_onConnectStatusChangeEvent(9, 4, 0); });
  ASSERT_TRUE(test::waitUntil([] { return asked.load(); }, 10s));
  bool free = soundLibraryLock().try_lock();
  if (free) soundLibraryLock().unlock();
  answer = true;
  connecting.join();
  host.getAudioSystem = original;
  EXPECT_TRUE(free) << "the squawk library holds its lock while it waits for the host";
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  EXPECT_NE(soundLibrary(), nullptr);
}

// An engine that read the rolloff callback's address before the plugin took
// it back calls it after shutdown: the answer is the engine's own default,
// and nothing of the plugin is touched (AddressSanitizer watches).
TEST(EngineThreadTest, ACallbackCalledLateAfterShutdownAnswersNeutrally) {
  std::optional<test::RunningPlugin> plugin(std::in_place);
  FMOD::System* system = plugin->system();
  ASSERT_TRUE(plugin->send({"aliveStatus:1,", "setPlayerList:5,6,"}));
  FMOD::Channel* evaluated = sim::startChannel(system);
  FMOD::Channel* ending = sim::startChannel(system);
  ts3plugin_onFMODChannelCreatedEvent(9, kDirectSpeaker, evaluated->handle());
  ts3plugin_onFMODChannelCreatedEvent(9, kOtherSpeaker, ending->handle());

  std::atomic<int> paused{0};
  std::atomic<bool> go{false};
  sim::setCallbackPause([&] {
    ++paused;
    test::waitUntil([&] { return go.load(); }, 10s);
  });
  float gain = -1.0f;
  std::thread rolloff([&] { gain = sim::evaluateRolloff(evaluated, 60.0f); });
  std::thread end([&] { sim::endChannel(ending); });
  ASSERT_TRUE(test::waitUntil([&] { return paused == 2; }, 10s));
  plugin.reset();
  go = true;
  rolloff.join();
  end.join();
  sim::setCallbackPause(nullptr);

  EXPECT_FLOAT_EQ(gain, kRolloffGainNotOurs);
  EXPECT_EQ(engineCallbacksRunning(), 0);
}

}  // namespace
}  // namespace vesk
