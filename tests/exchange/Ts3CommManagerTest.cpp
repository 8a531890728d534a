/*
 * Tests Ts3CommManager against the fake host: the texts it sends to other plugins, recorded under
 * 172 in the form sent() builds, and what it tells the game. They also cover how it treats an own
 * client id of 0, its background version cycle, and which incoming plugin commands it dispatches.
 * Each manager is built with the interval of its version cycle: kNoCycle keeps cycles out of a
 * test, while 1ms runs many during one. Nothing goes out before setPluginId, and the send methods
 * are called with the local record's lock held.
 */
#include "plugin/exchange/Ts3CommManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "plugin/gamelink/PipeServer.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// No version cycle comes during a test with this interval.
constexpr std::chrono::hours kNoCycle{24};
// The id the fake host answers unless a test sets another.
constexpr ClientId kOwnId = 7;

// A plugin command as the fake host records it.
std::string sent(const std::string& text) { return "9,vesk-id," + text + ",0"; }

// Every test starts with the host answering kOwnId.
class Ts3CommManagerTest : public ::testing::Test {
 protected:
  Ts3CommManagerTest() { host_.setOwnClientId(kOwnId); }

  test::InstalledHost host_;
};

// Each case builds its text from the local record at the moment of sending: the alive,
// transmitting and radio values. A null radio id prints as (null), and ids above 32767 print
// unsigned.
TEST_F(Ts3CommManagerTest, StateCommandsCarryTheLocalRecordInTheirTexts) {
  struct Case {
    ClientId ownId;
    void (*act)(Ts3CommManager&, Player&);
    const char* text;
  };
  const Case cases[] = {
      {7, [](Ts3CommManager& m, Player& p) { p.alive = 1; m.sendAliveUpdate(); }, "tsAliveUpdate:7,1,"},
      {7, [](Ts3CommManager& m, Player&) { m.sendTalkingUpdate(); }, "tsTalkingUpdate:7,0,"},
      {7, [](Ts3CommManager& m, Player& p) { p.transmitting = 1; m.sendTalkingUpdate(); }, "tsTalkingUpdate:7,1,"},
      {7, [](Ts3CommManager& m, Player& p) { p.setRadio(42, 3, "ABCDE", 1.0f); m.sendRadioUpdate(); },
       "tsRadioUpdate:7,42,3,ABCDE,1.000000,"},
      {7, [](Ts3CommManager& m, Player& p) { p.setRadio(42, 3, nullptr, 0.5f); m.sendRadioUpdate(); },
       "tsRadioUpdate:7,42,3,(null),0.500000,"},
      // Ids above 32767 go out unsigned, as in tsVersion.
      {40001, [](Ts3CommManager& m, Player&) { m.sendAliveUpdate(); }, "tsAliveUpdate:40001,0,"},
      {40001, [](Ts3CommManager& m, Player&) { m.sendTalkingUpdate(); }, "tsTalkingUpdate:40001,0,"},
      {40001, [](Ts3CommManager& m, Player& p) { p.setRadio(42, 3, "ABCDE", 1.0f); m.sendRadioUpdate(); },
       "tsRadioUpdate:40001,42,3,ABCDE,1.000000,"},
  };
  for (const Case& c : cases) {
    host_.setOwnClientId(c.ownId);
    // A fresh manager per case, so no local record state carries over from the previous case.
    Ts3CommManager manager(kNoCycle);
    manager.setPluginId("vesk-id");
    host_.clearCalls();
    {
      // The act runs with the local record locked, as the send methods expect.
      Player& local = *manager.getLocalPlayer();
      std::lock_guard<Player> guard(local);
      c.act(manager, local);
    }
    EXPECT_EQ(host_.argsOf(172), Strings{sent(c.text)});
  }
}

// Before setPluginId every command is dropped, including a null one. After it, the alive update
// goes out with the default alive 0.
TEST_F(Ts3CommManagerTest, CommandsAreDroppedUntilThePluginIdArrives) {
  Ts3CommManager manager(kNoCycle);
  Player& local = *manager.getLocalPlayer();
  std::lock_guard<Player> guard(local);
  manager.sendAliveUpdate();
  manager.sendPluginCommand(nullptr);
  EXPECT_EQ(host_.countOf(172), 0);

  manager.setPluginId("vesk-id");
  manager.sendAliveUpdate();
  EXPECT_EQ(host_.argsOf(172), Strings{sent("tsAliveUpdate:7,0,")});
}

// Starting sets transmitting and announces the local radio under 172. Stopping clears it and sends
// nothing, so the count stays at 1.
TEST_F(Ts3CommManagerTest, RadioTransmissionSwitchesTheLocalRecordAndAnnouncesOnlyItsStart) {
  Ts3CommManager manager(kNoCycle);
  manager.setPluginId("vesk-id");
  Player& local = *manager.getLocalPlayer();
  {
    std::lock_guard<Player> guard(local);
    local.setRadio(42, 3, "ABCDE", 1.0f);
  }

  manager.startRadioTransmission();
  EXPECT_TRUE(manager.isLocalTransmitting());
  EXPECT_EQ(host_.argsOf(172), Strings{sent("tsRadioUpdate:7,42,3,ABCDE,1.000000,")});

  manager.stopRadioTransmission();
  EXPECT_FALSE(manager.isLocalTransmitting());
  EXPECT_EQ(host_.countOf(172), 1);
  std::lock_guard<Player> guard(local);
  EXPECT_EQ(local.isTalking(), 0);
}

// A null radio id drops that field, giving four values instead of five. Ids go out unsigned.
TEST_F(Ts3CommManagerTest, RadioUpdateForTheGameHasFourOrFiveValues) {
  struct Case {
    ClientId id;
    const char* radioId;
    const char* text;
  };
  const Case cases[] = {
      {9, "ABCDE", "radioUpdate:9,42,3,ABCDE,0.500000,"},
      {9, nullptr, "radioUpdate:9,42,3,0.500000,"},
      {40000, "ABCDE", "radioUpdate:40000,42,3,ABCDE,0.500000,"},  // unsigned here
  };
  Ts3CommManager manager(kNoCycle);
  for (const Case& c : cases) {
    std::unique_ptr<Message> message = manager.createRadioUpdate(c.id, 42, 3, c.radioId, 0.5f);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->getData(), c.text);
  }
}

// With a host error for 64, the own id reads as 0 rather than the value answered before.
TEST_F(Ts3CommManagerTest, OwnClientIdIsZeroWhenTheHostReportsAnError) {
  Ts3CommManager manager(kNoCycle);
  EXPECT_EQ(manager.getOwnClientId(), kOwnId);
  host_.failSlot(64, 1794);
  EXPECT_EQ(manager.getOwnClientId(), 0);
}

// Other plugins would take id 0 for no client at all. A voice client that is
// not connected refuses the own id; one that answers 0 is taken at its word.
TEST_F(Ts3CommManagerTest, NothingWithOwnIdZeroLeavesThePlugin) {
  // Static because the case's function is a captureless lambda converted to a function pointer,
  // which can reach only statics.
  static std::atomic<int> zeroAnswers{0};
  struct Case {
    const char* host;
    HostError (*getOwnClientId)(ConnectionHandle, ClientId*);  // null: the fake's, not connected
  };
  const Case cases[] = {
      {"not connected", nullptr},
      {"answers id 0 without an error",
       [](ConnectionHandle, ClientId* id) -> HostError {
         ++zeroAnswers;
         *id = 0;
         return 0;
       }},
  };
  host_.setOwnClientId(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The global host table is patched for the second case and restored from host_.table() after
    // the loop.
    if (c.getOwnClientId) host.getOwnClientId = c.getOwnClientId;
    host_.clearCalls();
    zeroAnswers = 0;
    test::LogCapture log;
    auto game = std::make_unique<test::RecordingServer>();
    test::RecordingServer& told = *game;
    exchangeMessageServer(0, std::move(game));
    {
      // A 1ms interval, so version cycles run while the commands are tried.
      Ts3CommManager manager(1ms);
      manager.setPluginId("vesk-id");
      {
        Player& local = *manager.getLocalPlayer();
        std::lock_guard<Player> guard(local);
        local.setRadio(42, 3, "ABCDE", 1.0f);
        manager.sendAliveUpdate();
        manager.sendTalkingUpdate();
        manager.sendRadioUpdate();
      }
      // With own id 0, starting transmission neither announces the radio nor tells the game.
      manager.startRadioTransmission();
      // Version cycles meanwhile, with their own id.
      ASSERT_TRUE(test::waitUntil([&] { return host_.countOf(64) + zeroAnswers.load() >= 8; }, 10s));
    }
    // Nothing reached other plugins or the game, and each of the three commands logged why at
    // least once.
    EXPECT_EQ(host_.argsOf(172), Strings{});
    EXPECT_EQ(told.texts(), Strings{});
    for (const char* command : {"tsAliveUpdate", "tsTalkingUpdate", "tsRadioUpdate"}) {
      EXPECT_GE(log.count(std::string(command) + " not sent: the voice client does not tell the own client id"), 1)
          << command;
    }
    exchangeMessageServer(0, nullptr);
  }
  // Restores the host table that the second case replaced.
  host = host_.table();
}

// The voice client's operation returns nothing: no result is read, so no
// failure is logged and no error text asked for, whatever its register
// holds.
TEST_F(Ts3CommManagerTest, APluginCommandHasNoResultToExamine) {
  test::LogCapture log;
  {
    Ts3CommManager manager(1ms);
    manager.setPluginId("vesk-id");
    // Twenty rounds of two commands make 40 calls under 172, so the wait for 42 also needs two
    // version announcements.
    for (int i = 0; i < 20; ++i) {
      Player& local = *manager.getLocalPlayer();
      std::lock_guard<Player> guard(local);
      manager.sendAliveUpdate();
      manager.sendRadioUpdate();
    }
    ASSERT_TRUE(host_.waitForCalls(172, 42, 10s));  // and version cycles
  }
  EXPECT_EQ(log.countStartingWith("Sending a plugin command"), 0);
  EXPECT_EQ(host_.countOf(3), 0);
}

// The cycle announces tsVersion with own id 40000 unsigned, then calls 68 with the version text
// and 69 with 9. Every recorded call must match, however many cycles ran.
TEST_F(Ts3CommManagerTest, VersionCycleAnnouncesTheVersionAndWritesItIntoTheMetadata) {
  host_.setOwnClientId(40000);  // unsigned in this command
  Ts3CommManager manager(1ms);
  manager.setPluginId("vesk-id");
  ASSERT_TRUE(host_.waitForCalls(172, 2, 10s));
  ASSERT_TRUE(host_.waitForCalls(69, 2, 10s));

  for (const std::string& args : host_.argsOf(172)) EXPECT_EQ(args, sent("tsVersion:40000,1,0,14"));
  for (const std::string& args : host_.argsOf(68)) EXPECT_EQ(args, "9,15,VESK Version: 1.0.14");
  for (const std::string& args : host_.argsOf(69)) EXPECT_EQ(args, "9");
}

// Without a plugin id the announcement is skipped, but the calls under 69 continue.
TEST_F(Ts3CommManagerTest, VersionCycleWithoutPluginIdOnlyWritesTheMetadata) {
  Ts3CommManager manager(1ms);
  ASSERT_TRUE(host_.waitForCalls(69, 2, 10s));
  EXPECT_EQ(host_.countOf(172), 0);
}

// While 64 fails, the cycle queries the own id and stops there: no announcement and no calls under
// 68 or 69.
TEST_F(Ts3CommManagerTest, VersionCyclesAreSkippedWhileTheHostHasNoOwnIdAndResumeAfter) {
  host_.failSlot(64, 1794);
  Ts3CommManager manager(1ms);
  manager.setPluginId("vesk-id");
  ASSERT_TRUE(host_.waitForCalls(64, 3, 10s));
  EXPECT_EQ(manager.getOwnClientId(), 0);  // the loop does not hold the host lock between cycles
  EXPECT_EQ(host_.countOf(172), 0);
  EXPECT_EQ(host_.countOf(68), 0);
  EXPECT_EQ(host_.countOf(69), 0);

  // Clearing the failure lets the next cycle announce again.
  host_.failSlot(64, 0);
  EXPECT_TRUE(host_.waitForCalls(172, 1, 10s));
}

TEST_F(Ts3CommManagerTest, DestructionDuringTheSleepEndsTheVersionThreadAtOnce) {
  // A destructor that waited out the sleep would hang here until the test
  // times out.
  { Ts3CommManager manager(kNoCycle); }
  // No own-id query was made, so the version thread never reached a cycle before destruction.
  EXPECT_EQ(host_.countOf(64), 0);
  // The local player record went with the manager.
  EXPECT_EQ(host_.argsOf(40), Strings{"9,65535,0,0,0"});
}

// Global because recordDispatch is a plain function pointer in ProcedureEntry and cannot capture.
std::vector<std::string> gDispatched;
// The prefix records whether a server was passed; a plugin command arrives with a null server and
// shows as "command:".
int recordDispatch(MessageServer* server, Message* message) {
  gDispatched.push_back(std::string(server ? "pipe:" : "command:") + message->getData());
  return 1;
}

// Three procedures are registered, yet plugin commands run only tsVersion and tsAliveUpdate.
// resetAll is not dispatched, a text without a colon is dropped, and processPluginCommand answers
// 0 for each.
TEST_F(Ts3CommManagerTest, PluginCommandsReachOnlyTheClientExchangeProcedures) {
  ProcedureRegistry registry;
  for (const char* name : {"tsVersion", "tsAliveUpdate", "resetAll"}) {
    registry.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{name, &recordDispatch}));
  }
  setProcedureRegistry(&registry);
  Ts3CommManager manager(kNoCycle);
  gDispatched.clear();

  for (const char* text : {"tsVersion:7,1,0,15", "resetAll:", "no colon", "tsAliveUpdate:7,0,"}) {
    EXPECT_EQ(manager.processPluginCommand(9, text), 0) << text;
  }
  setProcedureRegistry(nullptr);
  EXPECT_EQ(gDispatched, (Strings{"command:tsVersion:7,1,0,15", "command:tsAliveUpdate:7,0,"}));
}

// The game hears the local radio when the local user starts talking.
TEST_F(Ts3CommManagerTest, TalkingUpdateTellsTheGameTheLocalRadio) {
  test::TempDir linkDir;
  test::isolateGameLink(linkDir.path());
  // Its destructor empties slot 0 even when an ASSERT below returns early, so the pipe server does
  // not stay installed after the test.
  struct ClearSlot {
    ~ClearSlot() { exchangeMessageServer(0, nullptr); }
  } clearSlot;
  auto server = std::make_unique<PipeServer>();
  ASSERT_EQ(server->openMessageSource(), 1);
  PipeServer* pipe = server.get();
  exchangeMessageServer(0, std::move(server));
  tools::PipeClient game;
  std::string error;
  ASSERT_TRUE(game.connect(&error)) << error;
  ASSERT_TRUE(test::waitUntil([pipe] { return pipe->isConnected() == 1; }));

  Ts3CommManager manager(kNoCycle);
  manager.setPluginId("vesk-id");
  {
    Player& local = *manager.getLocalPlayer();
    std::lock_guard<Player> guard(local);
    local.setRadio(42, 3, "ABCDE", 1.0f);
    local.transmitting = 1;
    manager.sendTalkingUpdate();
  }

  std::string received;
  EXPECT_EQ(game.receive(&received, 5s), tools::PipeClient::Receive::Message);
  // The game hears the local radio, NUL-terminated, while other plugins get only the talking
  // update.
  EXPECT_EQ(received, std::string("radioUpdate:7,42,3,ABCDE,1.000000,") + '\0');
  EXPECT_EQ(host_.argsOf(172), Strings{sent("tsTalkingUpdate:7,1,")});
}

}  // namespace
}  // namespace vesk
