// Loads the built plugin library (vesk_x64.so, or vesk_x64.dll under Wine)
// as the voice client does and checks its entry points.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

using Text = const char* (*)();
using Int = int (*)();
using Void = void (*)();

class PluginLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.open(test::kPluginPath)) << plugin_.error(); }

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
  const TextCase texts[] = {
      {"ts3plugin_name", "VESK Plugin"},
      {"ts3plugin_version", "1.0.14"},
      {"ts3plugin_description",
       "1.1 RC2\r\nThis plugin handles realistic radio and direct communcations in Fenrast."},
      {"ts3plugin_commandKeyword", "VESK"},
  };
  for (const TextCase& c : texts) {
    Text function = entry<Text>(c.name);
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function(), c.expected) << c.name;
  }
  Text author = entry<Text>("ts3plugin_author");
  Text infoTitle = entry<Text>("ts3plugin_infoTitle");
  Int apiVersion = entry<Int>("ts3plugin_apiVersion");
  Int autoload = entry<Int>("ts3plugin_requestAutoload");
  ASSERT_TRUE(author && infoTitle && apiVersion && autoload);
  EXPECT_EQ(std::string(author()).rfind("VESK Team ", 0), 0u);
  EXPECT_EQ(infoTitle(), nullptr);
  EXPECT_EQ(apiVersion(), 8);
  EXPECT_EQ(autoload(), 1);
  for (const char* name : {"ts3plugin_infoData", "ts3plugin_freeMemory", "ts3plugin_currentServerConnectionChanged",
                           "ts3plugin_onConnectStatusChangeEvent", "ts3plugin_registerPluginCommandID",
                           "ts3plugin_onPluginCommandEvent"}) {
    EXPECT_NE(plugin_.symbol(name), nullptr) << name << " is not exported";
  }
}

TEST_F(PluginLibraryTest, InitAndShutdownWriteTheLogFromFirstToLastLine) {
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
  EXPECT_EQ(log.rfind("VESK [", 0), 0u);
  EXPECT_NE(log.find("] Plugin Version: 1.0.14\r\n"), std::string::npos);
  EXPECT_LT(log.find("] Plugin Version: 1.0.14\r\n"), log.find("\r\n"));
  const std::string last = "] Shutdown Complete\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

}  // namespace
}  // namespace vesk
