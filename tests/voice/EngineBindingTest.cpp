// The plugin's binding to the engine module of the process, with the
// simulated engine built as that module.

#include <gtest/gtest.h>

#include <string>

#include "platform/DynamicLibrary.h"
#include "plugin/voice/AudioEngine.h"
#include "tests/support/LogCapture.h"
#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk {
namespace {

TEST(EngineBindingTest, WithoutTheModuleThePluginRunsUnboundAndWithItItBindsItsEntryPoints) {
  useEngineApiForTesting(nullptr);
  {
    test::LogCapture log;
    EXPECT_FALSE(bindAudioEngine());
    EXPECT_FALSE(audioEngineBound());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("fmodex"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("not found: running without it"), std::string::npos) << log.lines()[0];
  }

  // The voice client has its engine loaded before it loads plugins.
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.open(VESK_ENGINE_MODULE_FILE, platform::DynamicLibrary::Symbols::Global)) << engine.error();
  test::LogCapture log;
  EXPECT_TRUE(bindAudioEngine());
  EXPECT_TRUE(audioEngineBound());
  EXPECT_EQ(log.countStartingWith("Audio engine bound: "), 1);

  // The handle classes now reach the module's engine.
  auto createSystem = reinterpret_cast<sim::CreateSystemFunction>(engine.symbol("VeskSim_CreateSystem"));
  ASSERT_NE(createSystem, nullptr);
  FMOD::System* system = FMOD::System::fromHandle(createSystem());
  unsigned version = 0;
  EXPECT_EQ(system->getVersion(&version), FMOD_OK);
  EXPECT_EQ(version, 0x00044400u);
  EXPECT_TRUE(bindAudioEngine());  // bound once for good
  useEngineApiForTesting(nullptr);
}

}  // namespace
}  // namespace vesk
