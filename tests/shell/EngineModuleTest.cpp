// The built plugin library (vesk_x64.so, or vesk_x64.dll under Wine) in a
// process that has, or has not, loaded the audio engine module: the
// simulated engine, built as libfmodex64.so / fmodex64.dll. The plugin finds
// and binds the engine by itself, as in the voice client.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "tools/simulator/FakeHost.h"
#include "tools/simulator/SimulatedEngineModule.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
constexpr ConnectionHandle kConnection = 1;

// ctest starts this program in the folder that holds the plugin; the tests
// then work in folders of their own.
const std::filesystem::path kProgramFolder = std::filesystem::current_path();
std::string besideThisProgram(const std::string& name) { return (kProgramFolder / name).string(); }

class EngineModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setConnection(kConnection);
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
    ASSERT_TRUE(plugin_.open(besideThisProgram(VESK_PLUGIN_FILE_NAME))) << plugin_.error();
    entry<void (*)(const HostFunctionTable)>(plugin_, "ts3plugin_setFunctionPointers")(host_.table());
    entry<int (*)()>(plugin_, "ts3plugin_init")();
  }
  void stopPlugin() {
    entry<void (*)()>(plugin_, "ts3plugin_shutdown")();
    plugin_.close();
  }

  // The game's side: sends the texts and waits for the plugin's answer to a
  // version request after them, so that they have been handled.
  void game(std::initializer_list<const char*> texts) {
    tools::PipeClient client;
    std::string error;
    ASSERT_TRUE(test::waitUntil([&] { return client.connect(&error); }, 5s)) << error;
    for (const char* text : texts) ASSERT_TRUE(client.send(text));
    ASSERT_TRUE(client.send("getPluginVersion:"));
    std::string reply;
    ASSERT_EQ(client.receive(&reply, 5s), tools::PipeClient::Receive::Message);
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
};

TEST_F(EngineModuleTest, WithTheEngineLoadedADeclaredSpeakersChannelIsSilencedAndGetsTheDistanceCurve) {
  platform::DynamicLibrary engine;
  std::string modulePath = besideThisProgram(std::string(sim::kEngineModuleFolder) + "/" + VESK_ENGINE_MODULE_FILE_NAME);
  ASSERT_TRUE(engine.open(modulePath, platform::DynamicLibrary::Symbols::Global)) << engine.error();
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
  channelCreated(kConnection, 5, speaker);
  channelCreated(kConnection, 9, stranger);

  EXPECT_EQ(volume(speaker), 0.0f);
  EXPECT_EQ(volume(stranger), 1.0f);
  EXPECT_EQ(hasRolloff(system), 1);
  EXPECT_FLOAT_EQ(evaluate(speaker, 12.0f), 0.7f);
  EXPECT_FLOAT_EQ(evaluate(stranger, 12.0f), 1.0f);
  stopPlugin();
}

TEST_F(EngineModuleTest, WithoutTheEngineThePluginSaysSoAndStillServesTheGame) {
  ASSERT_NO_FATAL_FAILURE(startPlugin());
  EXPECT_TRUE(logShows("not found: running without it")) << log();
  ASSERT_NO_FATAL_FAILURE(game({"setPlayerList:5,"}));
  auto channelCreated =
      entry<void (*)(std::uint64_t, ClientId, FMOD_CHANNEL*)>(plugin_, "ts3plugin_onFMODChannelCreatedEvent");
  // Whatever the voice client hands over, the plugin leaves it alone.
  channelCreated(kConnection, 5, reinterpret_cast<FMOD_CHANNEL*>(std::uintptr_t{0x10}));
  stopPlugin();
  EXPECT_NE(log().find("] Shutdown Complete\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk
