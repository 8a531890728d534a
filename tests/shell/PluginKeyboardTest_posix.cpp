// The Linux plugin's keyboard reader through the built library: libX11 is
// reached only at run time, and without an X server the reader is inert.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

// The libraries the plugin names as needed in its dynamic section.
std::vector<std::string> neededLibraries() {
  std::vector<std::string> needed;
  // Runs readelf -d on the plugin, its path in single quotes for the shell; if popen fails the
  // list stays empty, which the load test then reports as a failure.
  FILE* dump = popen(("readelf -d '" + test::kPluginPath + "'").c_str(), "r");
  if (!dump) return needed;
  char line[512];
  while (std::fgets(line, sizeof line, dump)) {
    std::string text = line;
    // Only lines tagged (NEEDED) count, and on them the name is the text between the first '[' and
    // the next ']': a line ending "Shared library: [libc.so.6]" gives libc.so.6.
    auto open = text.find("(NEEDED)") != std::string::npos ? text.find('[') : std::string::npos;
    if (open != std::string::npos) needed.push_back(text.substr(open + 1, text.find(']', open) - open - 1));
  }
  pclose(dump);
  return needed;
}

TEST(PluginKeyboardTest, PluginLoadsWithoutLibX11) {
  std::vector<std::string> needed = neededLibraries();
  ASSERT_FALSE(needed.empty()) << "readelf found no needed libraries in " << test::kPluginPath;
  // rfind from position 0 matches only a prefix, so "libX11.so.6" fails the check while any name
  // not starting with libX11 passes.
  for (const std::string& library : needed) EXPECT_EQ(library.rfind("libX11", 0), std::string::npos) << library;
}

TEST(PluginKeyboardTest, WithoutADisplayInitLogsTheFirstFailureLineOnceAndShutsDown) {
  // DISPLAY is saved before it is unset, so init runs with no X server named, and the saved value
  // is put back once shutdown has returned.
  std::optional<std::string> display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  unsetenv("DISPLAY");
  test::TempDir dir(true);
  sim::FakeHost host;
  platform::DynamicLibrary plugin;
  ASSERT_TRUE(plugin.open(test::kPluginPath)) << plugin.error();
  reinterpret_cast<void (*)(const HostFunctionTable)>(plugin.symbol("ts3plugin_setFunctionPointers"))(host.table());
  reinterpret_cast<int (*)()>(plugin.symbol("ts3plugin_init"))();
  reinterpret_cast<void (*)()>(plugin.symbol("ts3plugin_shutdown"))();
  // Restored only if it was set; a run that started without DISPLAY leaves it unset.
  if (display) setenv("DISPLAY", display->c_str(), 1);

  // vesk.log is read by its relative name, from the working directory the test runs in.
  std::vector<std::string> lines = test::messageLines(test::readFile("vesk.log"));
  int failures = 0;
  // Only exact line matches count; expecting exactly one shows the failure is logged once, not on
  // every attempt of the reader.
  for (const std::string& line : lines) failures += line == "failed to initialize directInput8" ? 1 : 0;
  EXPECT_EQ(failures, 1);
  ASSERT_FALSE(lines.empty());
  // The last line being the shutdown message shows shutdown still ran to its end after the reader
  // failed.
  EXPECT_EQ(lines.back(), "Shutdown Complete");
}

}  // namespace
}  // namespace vesk
