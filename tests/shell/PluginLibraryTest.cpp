// Loads the built plugin libraries (vesk_x64.so and vesk_linux_amd64.so, or
// the DLLs under Wine) as the voice clients do and checks their entry points.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

using Text = const char* (*)();
using Int = int (*)();
using Void = void (*)();

// SetUp opens the API 8 plugin for every test; if the open fails, the test stops there and no
// lookup is made.
class PluginLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.open(test::kPluginPath)) << plugin_.error(); }

  // A missing export records a non-fatal failure and returns a null pointer, so callers assert on
  // the result before calling it.
  template <typename Function>
  Function entry(const char* name) {
    auto function = reinterpret_cast<Function>(plugin_.symbol(name));
    EXPECT_NE(function, nullptr) << name << " is not exported";
    return function;
  }

  platform::DynamicLibrary plugin_;
};

TEST_F(PluginLibraryTest, DescriptiveExportsAnswerTheirTexts) {
  struct TextCase {
    const char* name;
    const char* expected;
  };
  // Each name is paired with the exact text its export must return, compared as C strings.
  const TextCase texts[] = {
      {"ts3plugin_name", "VESK Plugin"},
      {"ts3plugin_version", "1.0.14"},
      {"ts3plugin_description",
       "1.1 RC2\r\nThis plugin handles realistic radio and direct communcations in Fenrast."},
      {"ts3plugin_commandKeyword", "VESK"},
  };
  for (const TextCase& c : texts) {
    Text function = entry<Text>(c.name);
    // The assert inside the loop stops the whole test at the first missing text export.
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function(), c.expected) << c.name;
  }
  Text author = entry<Text>("ts3plugin_author");
  Text infoTitle = entry<Text>("ts3plugin_infoTitle");
  Int apiVersion = entry<Int>("ts3plugin_apiVersion");
  Int autoload = entry<Int>("ts3plugin_requestAutoload");
  ASSERT_TRUE(author && infoTitle && apiVersion && autoload);
  // Only the prefix "VESK Team " is fixed, trailing space included; whatever follows it may
  // differ.
  EXPECT_EQ(std::string(author()).rfind("VESK Team ", 0), 0u);
  // infoTitle must return a null pointer, not an empty string.
  EXPECT_EQ(infoTitle(), nullptr);
  EXPECT_EQ(apiVersion(), 8);
  EXPECT_EQ(autoload(), 1);
  // These exports are only checked to exist; none of them is called.
  for (const char* name : {"ts3plugin_infoData", "ts3plugin_freeMemory", "ts3plugin_currentServerConnectionChanged",
                           "ts3plugin_onConnectStatusChangeEvent", "ts3plugin_registerPluginCommandID",
                           "ts3plugin_onPluginCommandEvent"}) {
    EXPECT_NE(plugin_.symbol(name), nullptr) << name << " is not exported";
  }
}

TEST_F(PluginLibraryTest, InitAndShutdownWriteTheLogFromFirstToLastLine) {
  // dir and host are made before the calls; the log is then read by the relative name vesk.log.
  test::TempDir dir(true);
  sim::FakeHost host;
  auto setFunctions = entry<void (*)(const HostFunctionTable)>("ts3plugin_setFunctionPointers");
  auto init = entry<Int>("ts3plugin_init");
  auto shutdown = entry<Void>("ts3plugin_shutdown");
  ASSERT_TRUE(setFunctions && init && shutdown);

  setFunctions(host.table());
  EXPECT_EQ(init(), 0);
  shutdown();

  std::string log = test::readFile("vesk.log");
  ASSERT_FALSE(log.empty());
  // The log must start with "VESK [" at offset 0.
  EXPECT_EQ(log.rfind("VESK [", 0), 0u);
  EXPECT_NE(log.find("] Plugin Version: 1.0.14\r\n"), std::string::npos);
  // find returns the offset of the "]" before the version text; it lies before the first CRLF only
  // if the version entry is on the first line.
  EXPECT_LT(log.find("] Plugin Version: 1.0.14\r\n"), log.find("\r\n"));
  const std::string last = "] Shutdown Complete\r\n";
  // This guards the substr below: for a log shorter than the suffix, size() - last.size() would
  // wrap around as an unsigned value.
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

// The API 26 module, as today's client loads it: the set it calls, the
// number it insists on, and none of the API 8 names it would not call.
TEST(Api26LibraryTest, ExportsTheApi26SetAndAnswers26) {
  // This test opens the API 26 library itself instead of using the fixture's API 8 one.
  platform::DynamicLibrary plugin;
  ASSERT_TRUE(plugin.open(test::kPlugin26Path)) << plugin.error();
  for (const char* name :
       {"ts3plugin_name", "ts3plugin_version", "ts3plugin_apiVersion", "ts3plugin_author", "ts3plugin_description",
        "ts3plugin_setFunctionPointers", "ts3plugin_init", "ts3plugin_shutdown", "ts3plugin_registerPluginID",
        "ts3plugin_infoTitle", "ts3plugin_infoData", "ts3plugin_freeMemory", "ts3plugin_onPluginCommandEvent",
        "ts3plugin_onConnectStatusChangeEvent", "ts3plugin_onTalkStatusChangeEvent",
        "ts3plugin_onEditPlaybackVoiceDataEvent", "ts3plugin_onEditPostProcessVoiceDataEvent"}) {
    EXPECT_NE(plugin.symbol(name), nullptr) << name << " is not exported";
  }
  // Exports named only in the API 8 set must be absent from this module.
  for (const char* name : {"ts3plugin_registerPluginCommandID", "ts3plugin_onFMODChannelCreatedEvent"}) {
    EXPECT_EQ(plugin.symbol(name), nullptr) << name << " is API 8's";
  }
  auto apiVersion = reinterpret_cast<Int>(plugin.symbol("ts3plugin_apiVersion"));
  ASSERT_NE(apiVersion, nullptr);
  EXPECT_EQ(apiVersion(), 26);

  test::TempDir dir(true);
  sim::FakeHost host;
  // The API 26 table, host.table26(), is passed by value instead of the API 8 table.
  reinterpret_cast<void (*)(const HostFunctionTable26)>(plugin.symbol("ts3plugin_setFunctionPointers"))(
      host.table26());
  EXPECT_EQ(reinterpret_cast<Int>(plugin.symbol("ts3plugin_init"))(), 0);
  reinterpret_cast<Void>(plugin.symbol("ts3plugin_shutdown"))();
  const std::string log = test::readFile("vesk.log");
  // The client version and API number in the log come from the host's API 26 table.
  EXPECT_NE(log.find("] Client Version: 3.6.2 [Stable], Plugin API Version: 26\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Shutdown Complete\r\n"), std::string::npos);
  // The host must report no trapped slots: the returned list is compared with an empty one.
  EXPECT_EQ(host.trappedSlots(), std::vector<int>{});
}

}  // namespace
}  // namespace vesk
