/*
 * Checks the mute procedures setMuted, muteAll, unmuteAll, toggleDeaf and resetAll against an
 * installed fake host, along with the keep-alive watchdog that runs resetAll. Each test calls a
 * procedure with its message text through callProcedure. It then reads back the arguments the host
 * recorded per slot: mutes on 59, unmutes on 60 and positions on 40. The fixture puts own client 7
 * in channel 42 with clients 12 and 13, so an unmute of the own channel lists "7 12 13".
 */
#include "plugin/players/MuteProcedures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/gamelink/KeepAlive.h"
#include "plugin/pushtotalk/PushToTalkManager.h"
#include "plugin/shell/Procedures.h"
#include "tests/support/CallProcedure.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;


// Reports every key as released, so a push-to-talk manager built on it never sees a key held.
class NoKeys final : public KeyStates {
 public:
  std::uint8_t keyState(std::uint8_t) const override { return 0; }
};

class MuteProceduresTest : public ::testing::Test {
 protected:
  // clearCalls drops whatever the setup itself recorded, so each test starts from an empty call
  // log.
  MuteProceduresTest() {
    host_.setOwnClientId(7);
    host_.setChannelOf(7, 42);
    host_.setChannelClients(42, {7, 12, 13});
    host_.clearCalls();
  }

  // Adds records under the registry lock without sweeping unnamed ones, so ids declared over
  // several calls accumulate.
  void declare(std::initializer_list<ClientId> ids) {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    for (ClientId id : ids) playerRegistry().addOrMark(id);
  }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::LocalUser local_;
};

TEST_F(MuteProceduresTest, SetMutedMutesOrUnmutesEachPair) {
  struct Case {
    const char* text;
    int result;
    Strings muted, unmuted;
    bool logged;
  };
  // Values come in id,value pairs. 1 mutes and any other number, such as 2, unmutes. 65548 reaches
  // client 12 because 65548 - 65536 = 12. A pair missing its value still leaves the pairs before
  // it applied, returns 0 and logs once. An empty list returns 1 with no host call.
  const Case cases[] = {
      {"setMuted:12,1,13,0,", 1, {"9,12"}, {"9,13"}, false},
      {"setMuted:12,1,13,", 0, {"9,12"}, {}, true},
      {"setMuted:12,2,", 1, {}, {"9,12"}, false},
      {"setMuted:65548,1,", 1, {"9,12"}, {}, false},
      {"setMuted:", 1, {}, {}, false},
  };
  for (const Case& c : cases) {
    host_.clearCalls();
    // Counted before and after the call, because the log capture keeps lines from earlier cases.
    int before = log_.count("ERROR - [(null)] is not a number!");
    EXPECT_EQ(test::callProcedure(&rpc_setMuted, c.text), c.result) << c.text;
    EXPECT_EQ(host_.argsOf(59), c.muted) << c.text;
    EXPECT_EQ(host_.argsOf(60), c.unmuted) << c.text;
    EXPECT_EQ(log_.count("ERROR - [(null)] is not a number!") - before, c.logged ? 1 : 0) << c.text;
  }
}

// With no records, muteAll still answers 1. The declared 9 and 3 then go out as one list, "3 9",
// in id order rather than the order they were declared.
TEST_F(MuteProceduresTest, MuteAllMutesEveryDeclaredClientInOneList) {
  EXPECT_EQ(test::callProcedure(&rpc_muteAll, "muteAll:"), 1);
  declare({9, 3});
  host_.clearCalls();
  EXPECT_EQ(test::callProcedure(&rpc_muteAll, "muteAll:"), 1);
  EXPECT_EQ(host_.argsOf(59), Strings{"9,3 9"});
}

// A successful call hands the channel's client list back, so no host allocation stays outstanding.
// Each of slots 64, 74 and 85 failing once makes unmuteAll return 0 before any unmute reaches the
// host.
TEST_F(MuteProceduresTest, UnmuteAllUnmutesTheOwnChannelOrNothing) {
  EXPECT_EQ(test::callProcedure(&rpc_unmuteAll, "unmuteAll:"), 1);
  EXPECT_EQ(host_.argsOf(60), Strings{"9,7 12 13"});
  EXPECT_EQ(host_.outstandingAllocations(), 0);
  for (int slot : {64, 74, 85}) {
    host_.failSlot(slot, 1);
    host_.clearCalls();
    EXPECT_EQ(test::callProcedure(&rpc_unmuteAll, "unmuteAll:"), 0) << slot;
    EXPECT_EQ(host_.countOf(60), 0) << slot;
    host_.failSlot(slot, 0);
  }
}

TEST_F(MuteProceduresTest, ToggleDeafSetsTheValueGiven) {
  // Only 1 makes the local user deaf. Both 0 and 2 leave deaf at 0, and a repeated 1 sets it again
  // rather than toggling it.
  for (auto [text, deaf] : {std::pair{"toggleDeaf:1,", 1}, {"toggleDeaf:0,", 0}, {"toggleDeaf:1,", 1}, {"toggleDeaf:2,", 0}}) {
    EXPECT_EQ(test::callProcedure(&rpc_toggleDeaf, text), 1);
    local_.with([&](Player& local) { EXPECT_EQ(local.deaf, deaf) << text; });
  }
}

TEST_F(MuteProceduresTest, ResetAllUndoesTheGamesStateAndLeavesTheRest) {
  NoKeys keys;
  PushToTalkManager pushToTalk(keys);
  pushToTalk.setPushToTalkKey(57);
  {
    std::lock_guard<LockedList<RadioKey>> guard(pushToTalk.radioKeys());
    pushToTalk.radioKeys().append({58, 0});
  }
  setPushToTalkManager(&pushToTalk);
  ProcedureRegistry procedures;
  registerProcedures(procedures);
  local_.with([](Player& local) {
    local.deaf = 1;
    local.alive = 1;
    // Gives the local record a frequency and a radio id for resetAll to clear, next to fields it
    // must leave alone.
    local.setRadio(100, 1, "RADIO", 1.0f);
    local.frequencies = {100};
    local.radios.resize(1);
    local.headVector = {1, 2, 3};
    local.transmitting = 1;
    local.talking = 1;
  });
  declare({5, 12});
  // Record 5 is to stay muted when released while record 12 is unmuted, which the slot 59 and 60
  // expectations below tell apart.
  local_.withRecord(5, [](Player* player) { player->muteOnRemoval = 1; });
  host_.clearCalls();

  Message reset("resetAll:");
  EXPECT_EQ(dispatchMessage(nullptr, &reset), 0);  // not from other plugins
  // Called through the procedure registry with no sender, resetAll runs and answers 1.
  EXPECT_EQ(ProcedureRegistry::callProcedure(procedures.getProcedure("resetAll"), nullptr, nullptr), 1);

  local_.with([](Player& local) {
    EXPECT_EQ(local.deaf, 0);
    EXPECT_EQ(local.alive, 0);
    EXPECT_EQ(local.frequency, 0);
    EXPECT_FALSE(local.radioId.has_value());
    // Left as they were:
    EXPECT_EQ(local.frequencies, std::vector<int>{100});
    EXPECT_EQ(local.radios.size(), 1u);
    EXPECT_EQ(local.headVector.z, 3.0f);
    EXPECT_EQ(local.transmitting, 1);
    EXPECT_EQ(local.talking, 1);
  });
  // resetAll announces the cleared radio to other plugins on slot 172, with frequency 0 and no
  // radio id.
  EXPECT_EQ(host_.argsOf(172), Strings{"9,vesk-id,tsRadioUpdate:7,0,0,(null),0.000000,,0"});
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    EXPECT_EQ(playerRegistry().size(), 0u);
  }
  // The records' release (5 stays muted), then the channel unmuted.
  EXPECT_EQ(host_.argsOf(59), Strings{"9,5"});
  EXPECT_EQ(host_.argsOf(60), (Strings{"9,12", "9,7 12 13"}));
  Strings positions = host_.argsOf(40);
  // The order of the two released records is not checked; only the channel's three clients,
  // centred at 0,0,0, are compared.
  ASSERT_EQ(positions.size(), 5u);  // two released records, then the channel's three
  EXPECT_EQ(Strings(positions.begin() + 2, positions.end()), (Strings{"9,7,0,0,0", "9,12,0,0,0", "9,13,0,0,0"}));
  // The push-to-talk key is cleared while the radio key list is kept.
  EXPECT_EQ(pushToTalk.pushToTalkKey(), 0);
  {
    std::lock_guard<LockedList<RadioKey>> guard(pushToTalk.radioKeys());
    EXPECT_EQ(pushToTalk.radioKeys().size(), 1u);
  }
  EXPECT_EQ(host_.outstandingAllocations(), 0);
  setPushToTalkManager(nullptr);
}

TEST_F(MuteProceduresTest, ResetAllWithoutTheOwnChannelStillEmptiesTheRegistry) {
  declare({5});
  host_.failSlot(74, 1);
  // Failing slot 74 makes resetAll return 0, yet the registry is already empty, so records are
  // released before that lookup fails.
  EXPECT_EQ(test::callProcedure(&rpc_resetAll, "resetAll:"), 0);
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  EXPECT_EQ(playerRegistry().size(), 0u);
}

TEST_F(MuteProceduresTest, TheWatchdogResetsEverythingAfterFifteenSilentSeconds) {
  test::FakeClock clock;
  ProcedureRegistry procedures;
  registerProcedures(procedures);
  setProcedureRegistry(&procedures);
  declare({5});
  local_.with([](Player& local) { local.alive = 1; });
  host_.clearCalls();
  armKeepAlive();
  // At exactly 15 seconds the watchdog has not fired and one second more it has, so the silence
  // must exceed 15 seconds.
  clock.advance(15);
  EXPECT_FALSE(checkKeepAlive());
  clock.advance(1);
  EXPECT_TRUE(checkKeepAlive());
  local_.with([](Player& local) { EXPECT_EQ(local.alive, 0); });
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    EXPECT_EQ(playerRegistry().size(), 0u);
  }
  // The watchdog's reset unmutes record 5 as it is released, then the own channel, just as
  // resetAll does.
  EXPECT_EQ(host_.argsOf(60), (Strings{"9,5", "9,7 12 13"}));
  setProcedureRegistry(nullptr);
}

}  // namespace
}  // namespace vesk
