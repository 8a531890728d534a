// The exchange manager and the player registry in the plugin's start-up,
// connection handling and shut-down.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "bindings/api8/PluginExports.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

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

// The game's answer to text, or "" when none comes.
std::string exchange(tools::PipeClient& game, const std::string& text) {
  std::string reply;
  if (!game.send(text) || game.receive(&reply, std::chrono::seconds(3)) != tools::PipeClient::Receive::Message) {
    return "";
  }
  return reply.c_str();  // without the plugin's zero byte
}

// Another user sends 10 000 malformed commands: the log grows by ten lines
// of each kind they cause, their counts are logged at shut-down, and
// meanwhile the plugin still serves the game and the other users.
TEST_F(ExchangeWiringTest, AFloodOfMalformedCommandsGrowsTheLogBoundedAndThePluginStillAnswers) {
  struct Kind {
    const char* command;
    const char* line;  // its log line, or null for a command refused silently
  };
  const Kind kinds[] = {
      {"no colon", "INVALID DATA"},
      {"tsTalkingUpdate:", "Ignored a tsTalkingUpdate command from another plugin: it carries 0 of its 2 parameters"},
      {"tsVersion:12,1,0,13", "Version Discrepency Detected: U:[Pvt Older],I:[12],V:[1.0.13]"},
      {"setPlayerList:12,", nullptr},
      {"x", nullptr},
  };
  constexpr int kFlood = 10000;
  constexpr int kEach = kFlood / 5;
  test::FakeClock clock;  // the flood stays within one minute, however slow the machine
  host_.setClientNickname(12, "Pvt Older");
  ts3plugin_init();  // connected: the game link opens
  tools::PipeClient game;
  std::string error;
  ASSERT_TRUE(test::waitUntil([&] { return game.connect(&error); }, std::chrono::seconds(10))) << error;
  ASSERT_EQ(exchange(game, "getPluginVersion:"), "handleGetPluginVersion:1.0.14,");
  ASSERT_TRUE(game.send("setPlayerList:5,"));

  flushProcessLog();
  const auto before = std::filesystem::file_size("vesk.log");
  for (int i = 0; i < kFlood; ++i) ts3plugin_onPluginCommandEvent(9, "vesk", kinds[i % 5].command);
  flushProcessLog();
  const auto grown = std::filesystem::file_size("vesk.log") - before;
  EXPECT_LE(grown, 3u * 10u * 128u);

  EXPECT_EQ(exchange(game, "getPluginVersion:"), "handleGetPluginVersion:1.0.14,");
  ts3plugin_onPluginCommandEvent(9, "vesk", "tsTalkingUpdate:5,0,");
  std::string pushed;
  ASSERT_EQ(game.receive(&pushed, std::chrono::seconds(3)), tools::PipeClient::Receive::Message);
  EXPECT_STREQ(pushed.c_str(), "radioUpdate:5,0,0,0.000000,");
  ASSERT_EQ(game.receive(&pushed, std::chrono::seconds(3)), tools::PipeClient::Receive::Message);
  EXPECT_STREQ(pushed.c_str(), "remoteStartSpeaking:5,0,");
  game.close();
  ts3plugin_shutdown();

  const std::vector<std::string> lines = test::messageLines(test::readFile("vesk.log"));
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  for (const Kind& kind : kinds) {
    if (kind.line) {
      EXPECT_EQ(count(kind.line), 10) << kind.command;
    }
  }
  const std::string limit = "\": other users' input logs at most 10 a minute";
  const std::string held = std::to_string(kEach - 10) + " more lines \"";
  EXPECT_EQ(count("Suppressed " + held + "INVALID DATA" + limit), 1);
  EXPECT_EQ(count("Suppressed " + held + "Ignored a %s command from another plugin: it carries %zu of its %u parameters" +
                  limit),
            1);
  EXPECT_EQ(count("Suppressed " + held + "Version Discrepency Detected: U:[%s],I:[%d],V:[%d.%d.%d]" + limit), 1);
  EXPECT_EQ(lines.back(), "Shutdown Complete");
}

}  // namespace
}  // namespace vesk
