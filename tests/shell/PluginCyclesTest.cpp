// The built plugin library (vesk_x64.so, or vesk_x64.dll under Wine) loaded
// and unloaded again and again in one process, as the voice client does when
// the user turns the plugin off and on, with a game on the link and another
// user on the radio in each life.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/Lives.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk {
namespace {

constexpr ConnectionHandle kConnection = 1;
constexpr ClientId kSpeaker = 5;

// AddressSanitizer adds an exit handler of its own, for good, to every one
// a module registers for its static objects: each load then leaves glibc's
// list of exit handlers longer (some 450 bytes a load here), though the
// plugin's own handlers go at unload. There the heap figure is reported,
// and its leak check at exit stands in.
constexpr test::HeapCheck kHeapCheck = VESK_HEAP_COUNTED_ACROSS_LOADS ? test::HeapCheck::Counted
                                                                      : test::HeapCheck::ReportedOnly;

template <typename Function>
Function entry(const platform::DynamicLibrary& library, const char* name) {
  auto function = reinterpret_cast<Function>(library.symbol(name));
  EXPECT_NE(function, nullptr) << name << " is not exported";
  return function;
}

class PluginCyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setConnection(kConnection);
    host_.setOwnClientId(7);
    // The voice client's engine is there before the plugin and stays after it.
    ASSERT_TRUE(engine_.open(test::kEngineModulePath, platform::DynamicLibrary::Symbols::Global)) << engine_.error();
    auto createSystem = entry<sim::CreateSystemFunction>(engine_, "VeskSim_CreateSystem");
    startChannel_ = entry<sim::StartChannelFunction>(engine_, "VeskSim_StartChannel");
    endChannel_ = entry<sim::EndChannelFunction>(engine_, "VeskSim_EndChannel");
    volume_ = entry<sim::ChannelVolumeFunction>(engine_, "VeskSim_ChannelVolume");
    ASSERT_TRUE(createSystem && startChannel_ && endChannel_ && volume_);
    system_ = createSystem();
    host_.setAudioSystem(FMOD::System::fromHandle(system_));
  }

  // Load, init (the host is connected: the game link opens), a game and a
  // radio transmission, shutdown, unload.
  void life() {
    platform::DynamicLibrary plugin;
    ASSERT_TRUE(plugin.open(test::kPluginPath)) << plugin.error();
    auto setFunctions = entry<void (*)(const HostFunctionTable)>(plugin, "ts3plugin_setFunctionPointers");
    auto registerCommandId = entry<void (*)(const char*)>(plugin, "ts3plugin_registerPluginCommandID");
    auto init = entry<int (*)()>(plugin, "ts3plugin_init");
    auto pluginCommand = entry<void (*)(std::uint64_t, const char*, const char*)>(plugin, "ts3plugin_onPluginCommandEvent");
    auto talkStatus = entry<void (*)(std::uint64_t, int, int, ClientId)>(plugin, "ts3plugin_onTalkStatusChangeEvent");
    auto channelCreated =
        entry<void (*)(std::uint64_t, ClientId, FMOD_CHANNEL*)>(plugin, "ts3plugin_onFMODChannelCreatedEvent");
    auto shutdown = entry<void (*)()>(plugin, "ts3plugin_shutdown");
    ASSERT_TRUE(setFunctions && registerCommandId && init && pluginCommand && talkStatus && channelCreated && shutdown);
    lifeAddress_ = reinterpret_cast<const void*>(init);
    setFunctions(host_.table());
    registerCommandId("vesk_cycles");
    ASSERT_EQ(init(), 0);

    {
      tools::PipeClient game;
      ASSERT_NO_FATAL_FAILURE(test::connectGame(game));
      ASSERT_NO_FATAL_FAILURE(test::gameSends(game, test::kGameTraffic));
      FMOD_CHANNEL* voice = startChannel_(system_, 2);
      channelCreated(kConnection, kSpeaker, voice);
      pluginCommand(kConnection, "VESK", test::kRadioStarts);
      pluginCommand(kConnection, "VESK", test::kTalkingStarts);
      talkStatus(kConnection, 1, 0, kSpeaker);
      EXPECT_FLOAT_EQ(volume_(voice), test::kRadioVolume) << "the radio chain is not on the speaker's voice";
      ASSERT_NO_FATAL_FAILURE(test::gameSends(game, {"update3DPositions:5,1,4,5,7,1.0,0.9,0,"}));
      pluginCommand(kConnection, "VESK", test::kTalkingStops);
      talkStatus(kConnection, 0, 0, kSpeaker);
      endChannel_(voice);
    }

    shutdown();
    plugin.close();
  }

  test::TempDir workDir_{true};
  test::TempDir linkDir_;
  sim::FakeHost host_;
  platform::DynamicLibrary engine_;
  FMOD_SYSTEM* system_ = nullptr;
  sim::StartChannelFunction startChannel_ = nullptr;
  sim::EndChannelFunction endChannel_ = nullptr;
  sim::ChannelVolumeFunction volume_ = nullptr;
  const void* lifeAddress_ = nullptr;  // where the last life found ts3plugin_init
};

TEST_F(PluginCyclesTest, LoadingAndUnloadingAgainAndAgainLeavesNoThreadAndOnePinnedModule) {
  // Every thread of the plugin has ended when shutdown returns. The module
  // has handed the engine its callbacks, which the engine may still call
  // after the unload: it stays mapped on purpose, one mapping that every
  // life loads again, never a new one.
  const void* firstLife = nullptr;
  auto checkGone = [&](int i, const test::ProcessCounts& before) {
    ASSERT_TRUE(test::moduleLoaded(test::kPluginPath)) << "the plugin is not kept mapped after life " << i;
    ASSERT_EQ(lifeAddress_, firstLife) << "life " << i << " mapped the plugin anew";
    bool threadsGone = test::waitUntil([&] { return test::processCounts().threads == before.threads; },
                                       test::joinedThreadListed());
    ASSERT_TRUE(threadsGone) << test::processCounts().threads << " threads, not " << before.threads
                             << ", after life " << i;
  };
  ASSERT_NO_FATAL_FAILURE(life());
  firstLife = lifeAddress_;
  test::liveAgainAndAgain(VESK_LOAD_CYCLES, host_, [this] { life(); }, checkGone, kHeapCheck);
}

}  // namespace
}  // namespace vesk
