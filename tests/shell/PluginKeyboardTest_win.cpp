// The Windows plugin's keyboard reader through the built library, on the
// real DirectInput 8. Headless Wine answers GetForegroundWindow with its
// desktop window and accepts it for a background, non-exclusive keyboard.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

TEST(PluginKeyboardTest, InitSetsUpDirectInputAndShutdownReleasesIt) {
  test::TempDir dir(true);
  sim::FakeHost host;
  platform::DynamicLibrary plugin;
  ASSERT_TRUE(plugin.open(test::kPluginPath)) << plugin.error();
  reinterpret_cast<void (*)(const HostFunctionTable)>(plugin.symbol("ts3plugin_setFunctionPointers"))(host.table());
  reinterpret_cast<int (*)()>(plugin.symbol("ts3plugin_init"))();
  Sleep(300);  // three polling periods: the reader reads the device meanwhile
  reinterpret_cast<void (*)()>(plugin.symbol("ts3plugin_shutdown"))();

  std::vector<std::string> lines = test::messageLines(test::readFile("vesk.log"));
  for (const char* failure : {"failed to initialize directInput8", "failed to initialize directInput8 keyboard",
                              "failed to set DI8 keyboard format", "failed to SetCooperativeLevel()",
                              "Failed to aquire keyboard"}) {
    for (const std::string& line : lines) EXPECT_NE(line, failure);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Shutdown Complete");
}

}  // namespace
}  // namespace vesk
