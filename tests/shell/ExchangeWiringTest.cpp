// The exchange manager and the player registry in the plugin's start-up,
// connection handling and shut-down.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/shell/PluginExports.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/TempDir.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

class ExchangeWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setOwnClientId(7);
  }

  test::TempDir workDir_{true};  // the log goes here
  test::TempDir linkDir_;
  test::InstalledHost host_;
};

// The local player record is destroyed at shut-down, which puts its client's
// voice back at the origin: that call names the id the record held.
TEST_F(ExchangeWiringTest, LocalRecordLearnsTheOwnIdWhenConnected) {
  struct Case {
    const char* name;
    ConnectionHandle atInit;
    bool connectLater;
    const char* reset;
  };
  const Case cases[] = {
      {"connected at start-up", 9, false, "9,7,0,0,0"},
      {"never connected", 0, false, "0,65535,0,0,0"},
      {"connected later", 0, true, "9,7,0,0,0"},
  };
  for (const Case& c : cases) {
    host_.setConnection(c.atInit);
    ts3plugin_init();
    if (c.connectLater) {
      host_.setConnection(9);
      ts3plugin_onConnectStatusChangeEvent(9, 4, 0);
    }
    host_.clearCalls();
    ts3plugin_shutdown();
    EXPECT_EQ(host_.argsOf(40), Strings{c.reset}) << c.name;
  }
}

TEST_F(ExchangeWiringTest, PluginCommandIdGivenBeforeOrAfterStartUpIsUsed) {
  host_.setConnection(0);
  for (bool beforeInit : {true, false}) {
    const std::string id = beforeInit ? "id-before" : "id-after";
    if (beforeInit) ts3plugin_registerPluginCommandID(id.c_str());
    ts3plugin_init();
    if (!beforeInit) ts3plugin_registerPluginCommandID(id.c_str());
    host_.clearCalls();
    dataManager()->sendPluginCommand(Message::createNewMessage("tsVersion", {"7"}));
    ts3plugin_shutdown();
    EXPECT_EQ(host_.argsOf(172), Strings{"0," + id + ",tsVersion:7,,0"});
  }
}

TEST_F(ExchangeWiringTest, ShutDownEmptiesThePlayerRegistry) {
  host_.setConnection(0);
  ts3plugin_init();
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().addOrMark(3);
    playerRegistry().addOrMark(4);
  }
  host_.clearCalls();
  ts3plugin_shutdown();

  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  EXPECT_EQ(playerRegistry().size(), 0u);
  EXPECT_EQ(dataManager(), nullptr);
  // The two records and the local player record.
  EXPECT_THAT(host_.argsOf(60), ::testing::UnorderedElementsAre("0,3", "0,4", "0,65535"));
}

}  // namespace
}  // namespace vesk
