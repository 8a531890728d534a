// The built plugin library (vesk_x64.so, or vesk_x64.dll under Wine) in a
// process that has, or has not, loaded the audio engine module: the
// simulated engine, built as libfmodex64.so / fmodex64.dll. The plugin finds
// and binds the engine by itself, as in the voice client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
constexpr ConnectionHandle kHostConnection = 1;

class EngineModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setConnection(kHostConnection);
    host_.setOwnClientId(7);
  }

  template <typename Function>
  Function entry(platform::DynamicLibrary& library, const char* name) {
    auto function = reinterpret_cast<Function>(library.symbol(name));
    EXPECT_NE(function, nullptr) << name << " is not exported";
    return function;
  }

  // Loads the plugin and starts it connected, as the voice client does.
  void startPlugin() {
    ASSERT_TRUE(plugin_.open(test::kPluginPath)) << plugin_.error();
    entry<void (*)(const HostFunctionTable)>(plugin_, "ts3plugin_setFunctionPointers")(host_.table());
    entry<int (*)()>(plugin_, "ts3plugin_init")();
  }
  void stopPlugin() {
    entry<void (*)()>(plugin_, "ts3plugin_shutdown")();
    plugin_.close();
  }

  // The game's side, one connection for the whole test: sends the texts and
  // waits for the plugin's answer to a version request after them, so that
  // they have been handled.
  void game(std::initializer_list<const char*> texts) {
    std::string error;
    if (!gameConnected_) {
      ASSERT_TRUE(test::waitUntil([&] { return gameClient_.connect(&error); }, 5s)) << error;
      gameConnected_ = true;
    }
    for (const char* text : texts) ASSERT_TRUE(gameClient_.send(text));
    ASSERT_TRUE(gameClient_.send("getPluginVersion:"));
    std::string reply;
    do {  // the plugin may push texts of its own before the answer
      ASSERT_EQ(gameClient_.receive(&reply, 5s), tools::PipeClient::Receive::Message);
    } while (reply.rfind("handleGetPluginVersion:", 0) != 0);
    EXPECT_EQ(reply, std::string("handleGetPluginVersion:1.0.14,") + '\0');
  }

  std::string log() const { return test::readFile(workDir_.file("vesk.log")); }
  // The plugin's log reaches the file a moment after the line was written.
  bool logShows(const char* text) const {
    return test::waitUntil([&] { return log().find(text) != std::string::npos; });
  }

  test::TempDir workDir_{true};
  test::TempDir linkDir_;
  sim::FakeHost host_;
  platform::DynamicLibrary plugin_;
  tools::PipeClient gameClient_;
  bool gameConnected_ = false;
};

TEST_F(EngineModuleTest, WithTheEngineLoadedADeclaredSpeakersChannelIsSilencedAndGetsTheDistanceCurve) {
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.open(test::kEngineModulePath, platform::DynamicLibrary::Symbols::Global)) << engine.error();
  auto createSystem = entry<sim::CreateSystemFunction>(engine, "VeskSim_CreateSystem");
  auto startChannel = entry<sim::StartChannelFunction>(engine, "VeskSim_StartChannel");
  auto volume = entry<sim::ChannelVolumeFunction>(engine, "VeskSim_ChannelVolume");
  auto hasRolloff = entry<sim::HasRolloffCallbackFunction>(engine, "VeskSim_HasRolloffCallback");
  auto evaluate = entry<sim::EvaluateRolloffFunction>(engine, "VeskSim_EvaluateRolloff");
  ASSERT_TRUE(createSystem && startChannel && volume && hasRolloff && evaluate);
  FMOD_SYSTEM* system = createSystem();
  host_.setAudioSystem(FMOD::System::fromHandle(system));

  ASSERT_NO_FATAL_FAILURE(startPlugin());
  ASSERT_TRUE(logShows("] Audio engine bound: ")) << log();
  EXPECT_TRUE(logShows("] FMOD Version: 00044400\r\n")) << log();
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,"}));

  auto channelCreated =
      entry<void (*)(std::uint64_t, ClientId, FMOD_CHANNEL*)>(plugin_, "ts3plugin_onFMODChannelCreatedEvent");
  FMOD_CHANNEL* speaker = startChannel(system, 2);
  FMOD_CHANNEL* stranger = startChannel(system, 3);
  channelCreated(kHostConnection, 5, speaker);
  channelCreated(kHostConnection, 9, stranger);

  EXPECT_EQ(volume(speaker), 0.0f);
  EXPECT_EQ(volume(stranger), 1.0f);
  EXPECT_EQ(hasRolloff(system), 1);
  EXPECT_FLOAT_EQ(evaluate(speaker, 12.0f), 0.7f);
  EXPECT_FLOAT_EQ(evaluate(stranger, 12.0f), 1.0f);
  stopPlugin();
}

// The engine module's own functions, as the voice client would drive its
// engine.
class EngineModuleSession : public EngineModuleTest {
 protected:
  void SetUp() override {
    EngineModuleTest::SetUp();
    ASSERT_TRUE(engine_.open(test::kEngineModulePath, platform::DynamicLibrary::Symbols::Global)) << engine_.error();
    startChannel_ = entry<sim::StartChannelFunction>(engine_, "VeskSim_StartChannel");
    endChannel_ = entry<sim::EndChannelFunction>(engine_, "VeskSim_EndChannel");
    volume_ = entry<sim::ChannelVolumeFunction>(engine_, "VeskSim_ChannelVolume");
    shutDownSystem_ = entry<sim::ShutDownSystemFunction>(engine_, "VeskSim_ShutDownSystem");
    installedCallbacks_ = entry<sim::DescribedCountFunction>(engine_, "VeskSim_InstalledCallbacks");
    deadHandleCalls_ = entry<sim::DescribedCountFunction>(engine_, "VeskSim_DeadHandleCalls");
    auto createSystem = entry<sim::CreateSystemFunction>(engine_, "VeskSim_CreateSystem");
    ASSERT_TRUE(startChannel_ && endChannel_ && volume_ && shutDownSystem_ && installedCallbacks_ &&
                deadHandleCalls_ && createSystem);
    system_ = createSystem();
    host_.setAudioSystem(FMOD::System::fromHandle(system_));
  }

  void channelCreated(ClientId id, FMOD_CHANNEL* channel) {
    entry<void (*)(std::uint64_t, ClientId, FMOD_CHANNEL*)>(plugin_, "ts3plugin_onFMODChannelCreatedEvent")(
        kHostConnection, id, channel);
  }
  void pluginCommand(const char* text) {
    entry<void (*)(std::uint64_t, const char*, const char*)>(plugin_, "ts3plugin_onPluginCommandEvent")(
        kHostConnection, "VESK", text);
  }

  // Client 5 talks on radio 100, which the local user receives at full
  // signal and volume: the radio chain goes on its channel.
  void radioSpeakerTalks(FMOD_CHANNEL* voice) {
    ASSERT_NO_FATAL_FAILURE(
        game({"aliveStatus:1,", "setCurrentFrequencies:100,", "update3DPositions:5,1,4,5,6,1.0,1.0,0,"}));
    pluginCommand("tsRadioUpdate:5,100,1,R,1.0,");
    pluginCommand("tsTalkingUpdate:5,1,");
    ASSERT_FLOAT_EQ(volume_(voice), 0.8f) << "the radio chain is not on";
  }

  static std::string described(sim::DescribedCountFunction function, int* count) {
    char text[2048];
    *count = function(text, sizeof text);
    return text;
  }
  void expectNothingInstalled() {
    int count = 0;
    std::string text = described(installedCallbacks_, &count);
    EXPECT_EQ(count, 0) << text;
  }
  void expectNoEndedHandleUsed() {
    int count = 0;
    std::string text = described(deadHandleCalls_, &count);
    EXPECT_EQ(count, 0) << text;
  }

  platform::DynamicLibrary engine_;
  FMOD_SYSTEM* system_ = nullptr;
  sim::StartChannelFunction startChannel_ = nullptr;
  sim::EndChannelFunction endChannel_ = nullptr;
  sim::ChannelVolumeFunction volume_ = nullptr;
  sim::ShutDownSystemFunction shutDownSystem_ = nullptr;
  sim::DescribedCountFunction installedCallbacks_ = nullptr;
  sim::DescribedCountFunction deadHandleCalls_ = nullptr;
};

TEST_F(EngineModuleSession, AfterShutdownNoCallbackOfThePluginStaysInTheEngine) {
  ASSERT_NO_FATAL_FAILURE(startPlugin());
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,6,8,9,"}));
  FMOD_CHANNEL* replaced = startChannel_(system_, 2);
  channelCreated(5, replaced);
  FMOD_CHANNEL* voice = startChannel_(system_, 4);
  channelCreated(5, voice);  // the first channel plays on, unbound
  FMOD_CHANNEL* ended = startChannel_(system_, 5);
  channelCreated(6, ended);
  endChannel_(ended);
  FMOD_CHANNEL* stolen = startChannel_(system_, 6);
  channelCreated(8, stolen);
  startChannel_(system_, 6);  // another voice takes its index
  FMOD_CHANNEL* playing = startChannel_(system_, 7);
  channelCreated(9, playing);
  ASSERT_NO_FATAL_FAILURE(radioSpeakerTalks(voice));
  int installed = 0;
  described(installedCallbacks_, &installed);
  ASSERT_EQ(installed, 4);  // the rolloff and three channels' end callbacks

  stopPlugin();

  expectNothingInstalled();
  expectNoEndedHandleUsed();
}

TEST_F(EngineModuleSession, AfterThePlaybackShutdownThePluginNeverCallsThatEngineAgain) {
  ASSERT_NO_FATAL_FAILURE(startPlugin());
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,"}));
  FMOD_CHANNEL* voice = startChannel_(system_, 4);
  channelCreated(5, voice);
  ASSERT_NO_FATAL_FAILURE(radioSpeakerTalks(voice));

  shutDownSystem_(system_);
  entry<void (*)(std::uint64_t)>(plugin_, "ts3plugin_onPlaybackShutdownCompleteEvent")(kHostConnection);
  // The game and the other plugin go on as if nothing happened.
  ASSERT_NO_FATAL_FAILURE(game({"update3DPositions:5,1,4,5,6,0.5,1.0,0,"}));
  pluginCommand("tsTalkingUpdate:5,0,");
  auto talkStatus = entry<void (*)(std::uint64_t, int, int, ClientId)>(plugin_, "ts3plugin_onTalkStatusChangeEvent");
  talkStatus(kHostConnection, 0, 0, 5);
  stopPlugin();

  expectNoEndedHandleUsed();
}

// An engine that has read a callback's address calls it a moment later:
// by then the user may have turned the plugin off and the voice client
// unloaded it. The plugin's module stays mapped once it has handed the
// engine a callback, and the late call returns the neutral answer.
struct LatePause {
  std::atomic<int> paused{0};
  std::atomic<bool> go{false};

  static void pause(void* context) {
    auto* self = static_cast<LatePause*>(context);
    ++self->paused;
    test::waitUntil([self] { return self->go.load(); }, 10s);
  }
};

TEST_F(EngineModuleSession, ACallbackTheEngineCallsAfterTheUnloadRunsTheNeutralPath) {
  auto setPause = entry<sim::SetCallbackPauseFunction>(engine_, "VeskSim_SetCallbackPause");
  auto evaluate = entry<sim::EvaluateRolloffFunction>(engine_, "VeskSim_EvaluateRolloff");
  ASSERT_TRUE(setPause && evaluate);
  ASSERT_NO_FATAL_FAILURE(startPlugin());
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,6,", "update3DPositions:5,0,12.0,0.0,0.0,1.0,0,"}));
  FMOD_CHANNEL* evaluated = startChannel_(system_, 2);
  FMOD_CHANNEL* ending = startChannel_(system_, 3);
  channelCreated(5, evaluated);
  channelCreated(6, ending);
  ASSERT_FLOAT_EQ(evaluate(evaluated, 12.0f), 0.7f);

  LatePause late;
  setPause(&LatePause::pause, &late);
  float gain = -1.0f;
  std::thread rolloff([&] { gain = evaluate(evaluated, 60.0f); });
  std::thread end([&] { endChannel_(ending); });
  ASSERT_TRUE(test::waitUntil([&] { return late.paused == 2; }, 10s));
  stopPlugin();  // shutdown, then the module is unloaded
  late.go = true;
  rolloff.join();
  end.join();
  setPause(nullptr, nullptr);

  EXPECT_FLOAT_EQ(gain, 1.0f);
  expectNothingInstalled();
}

TEST_F(EngineModuleTest, WithoutTheEngineThePluginSaysSoAndStillServesTheGame) {
  ASSERT_NO_FATAL_FAILURE(startPlugin());
  EXPECT_TRUE(logShows("not found: running without it")) << log();
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,"}));
  auto channelCreated =
      entry<void (*)(std::uint64_t, ClientId, FMOD_CHANNEL*)>(plugin_, "ts3plugin_onFMODChannelCreatedEvent");
  // Whatever the voice client hands over, the plugin leaves it alone.
  channelCreated(kHostConnection, 5, reinterpret_cast<FMOD_CHANNEL*>(std::uintptr_t{0x10}));
  stopPlugin();
  EXPECT_NE(log().find("] Shutdown Complete\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk
