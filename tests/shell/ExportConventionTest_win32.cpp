// The built 32-bit plugin's exports and the engine module's entry points,
// called with harmless arguments: the voice client calls the plugin in the
// C convention (the caller pops the arguments), the plugin calls the engine
// in __stdcall (the callee pops them). Functions without arguments look the
// same in both and are left out.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/CalleePops.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

using test::calleePoppedBytes;
using test::StackSlots;

// Pairs an export's name with the stack slots it is called with, which calleePoppedBytes pushes
// before the call and measures against afterwards.
struct Call {
  const char* name;
  StackSlots arguments;
};

class CalleeConventionTest : public ::testing::Test {
 protected:
  // A missing export is a non-fatal failure, so one absent name does not stop the loops from
  // checking the rest.
  const void* symbol(platform::DynamicLibrary& library, const char* name) {
    const void* function = library.symbol(name);
    EXPECT_NE(function, nullptr) << name << " is not exported";
    return function;
  }

  test::TempDir workDir_{true};
  test::TempDir linkDir_;
};

TEST_F(CalleeConventionTest, ThePluginsExportsLeaveTheirArgumentsToTheCaller) {
  test::isolateGameLink(linkDir_.path());
  sim::FakeHost host;
  host.setConnection(1);
  platform::DynamicLibrary plugin;
  ASSERT_TRUE(plugin.open(test::kPluginPath)) << plugin.error();

  constexpr std::uint64_t kOtherConnection = 77;  // not the current one: nothing is torn down
  constexpr std::uint16_t kUnknownClient = 4242;
  // Receives whatever ts3plugin_infoData stores through its last argument, whose slot holds this
  // variable's address.
  char* info = nullptr;
  // These two are called before init, in the order the voice client uses: the host table first,
  // then the command id.
  Call beforeInit[] = {
      {"ts3plugin_setFunctionPointers", StackSlots().add(host.table())},
      {"ts3plugin_registerPluginCommandID", StackSlots().add("vesk_test")},
  };
  // Each event names kOtherConnection or kUnknownClient, so the plugin runs its entry point
  // without acting on the live connection.
  Call running[] = {
      {"ts3plugin_currentServerConnectionChanged", StackSlots().add(kOtherConnection)},
      {"ts3plugin_infoData", StackSlots().add(kOtherConnection).add(std::uint64_t{1}).add(0).add(&info)},
      {"ts3plugin_freeMemory", StackSlots().add<void*>(nullptr)},
      {"ts3plugin_onConnectStatusChangeEvent", StackSlots().add(kOtherConnection).add(0).add(0u)},
      {"ts3plugin_onPluginCommandEvent", StackSlots().add(kOtherConnection).add("other plugin").add("")},
      {"ts3plugin_onTalkStatusChangeEvent",
       StackSlots().add(kOtherConnection).add(0).add(0).add(std::uint32_t{kUnknownClient})},
      {"ts3plugin_onFMODChannelCreatedEvent",
       StackSlots().add(kOtherConnection).add(std::uint32_t{kUnknownClient}).add<void*>(nullptr)},
      {"ts3plugin_onPlaybackShutdownCompleteEvent", StackSlots().add(kOtherConnection)},
  };
  // Zero popped bytes is the C convention: the export returns with the caller's arguments still on
  // the stack.
  for (const Call& call : beforeInit) {
    EXPECT_EQ(calleePoppedBytes(symbol(plugin, call.name), call.arguments), 0) << call.name;
  }
  auto init = reinterpret_cast<int (*)()>(symbol(plugin, "ts3plugin_init"));
  auto shutdown = reinterpret_cast<void (*)()>(symbol(plugin, "ts3plugin_shutdown"));
  ASSERT_TRUE(init && shutdown);
  // The running calls need a started plugin; if init does not return 0, the test stops here and
  // never calls shutdown.
  ASSERT_EQ(init(), 0);
  for (const Call& call : running) {
    EXPECT_EQ(calleePoppedBytes(symbol(plugin, call.name), call.arguments), 0) << call.name;
  }
  // Shutdown has no arguments, so it only ends the plugin that init started and is not measured.
  shutdown();
}

// Unlike the plugin, the engine uses __stdcall, so every entry point here must remove its own
// arguments.
TEST_F(CalleeConventionTest, TheEngineModulesEntryPointsPopTheirArguments) {
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.open(test::kEngineModulePath)) << engine.error();
  // Null handles: every entry point answers "invalid handle" and touches
  // nothing. Each argument is one slot.
  struct EntryPoint {
    const char* name;
    int arguments;
  };
  // The counts are the slots each function takes. For example, FMOD_System_PlayDSP has 5 arguments
  // and must pop 5 × 4 = 20 bytes.
  const EntryPoint entryPoints[] = {
      {"FMOD_Channel_SetVolume", 2},        {"FMOD_Channel_GetIndex", 2},
      {"FMOD_Channel_GetSystemObject", 2},  {"FMOD_Channel_SetCallback", 2},
      {"FMOD_Channel_GetWaveData", 4},      {"FMOD_Channel_AddDSP", 3},
      {"FMOD_Channel_IsPlaying", 2},        {"FMOD_Channel_Stop", 1},
      {"FMOD_Channel_Set3DAttributes", 3},  {"FMOD_Channel_SetPaused", 2},
      {"FMOD_System_GetChannel", 3},        {"FMOD_System_Set3DRolloffCallback", 2},
      {"FMOD_System_CreateDSPByType", 3},   {"FMOD_System_PlayDSP", 5},
      {"FMOD_System_GetVersion", 2},        {"FMOD_System_SetSoftwareChannels", 2},
      {"FMOD_System_CreateSound", 5},       {"FMOD_System_PlaySound", 5},
      {"FMOD_DSP_SetParameter", 3},         {"FMOD_DSP_SetBypass", 2},
      {"FMOD_DSP_Release", 1},              {"FMOD_Sound_Release", 1},
  };
  for (const EntryPoint& entryPoint : entryPoints) {
    StackSlots nulls;
    // Every slot is a null pointer, so a handle argument never refers to a real engine object.
    for (int i = 0; i < entryPoint.arguments; ++i) nulls.add<void*>(nullptr);
    // On 32-bit each pointer slot is 4 bytes, so a correct __stdcall entry point pops exactly four
    // times its argument count.
    EXPECT_EQ(calleePoppedBytes(symbol(engine, entryPoint.name), nulls), 4 * entryPoint.arguments)
        << entryPoint.name;
  }
}

}  // namespace
}  // namespace vesk
