/*
 * Exercises the player procedures. setPlayerList builds the registry, update3DPositions feeds
 * positions and volumes into its records, and setHeadVector, aliveStatus, getClientID and
 * getClientData act on the local record or answer the game. Each test calls a procedure with its
 * message text and inspects records under their locks through LocalUser. It also reads the host's
 * per-slot calls (40 for placements, 172 for messages to other plugins) and the texts the
 * RecordingServer got back. Refused messages are checked to leave their locks free.
 */
#include "plugin/players/PlayerProcedures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/BoundEngine.h"
#include "tests/support/CallProcedure.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingServer.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;


// Collects the ids of all records in id order under the registry lock, so the expected vectors
// below are sorted.
std::vector<ClientId> recordIds() {
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  std::vector<ClientId> ids;
  for (Player* player : playerRegistry().inIdOrder()) ids.push_back(player->getClientId());
  return ids;
}

class PlayerProceduresTest : public ::testing::Test {
 protected:
  PlayerProceduresTest() { host_.setOwnClientId(7); }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
  test::LocalUser local_;
  test::RecordingServer game_;
};

TEST_F(PlayerProceduresTest, ThePlayerListKeepsExactlyThePositiveIdsItNames) {
  struct Case {
    const char* text;
    std::vector<ClientId> ids;
  };
  // Each list replaces the last one, and zero, negative and non-numeric entries are skipped
  // without failing the call. Ids keep their low 16 bits after the positive check, so 65541 gives
  // 5 and 65536 gives a record for 0. A repeated id gives one record, and an empty list removes
  // them all.
  const Case cases[] = {
      {"setPlayerList:5,0,-3,abc,7,", {5, 7}},
      {"setPlayerList:65541,", {5}},
      {"setPlayerList:65536,", {0}},
      {"setPlayerList:9,9,", {9}},
      {"setPlayerList:", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::callProcedure(&rpc_setPlayerList, c.text), 1) << c.text;
    EXPECT_EQ(recordIds(), c.ids) << c.text;
  }
}

TEST_F(PlayerProceduresTest, PositionEntriesAreStoredWithTheLastTwoCoordinatesSwapped) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,6,");
  // A kind 0 entry is id,0,x,y,z,direct volume,hold. A kind 1 entry carries signal strength and
  // radio volume in place of the single volume, eight fields in all, and a kind 2 entry is read
  // with eight fields as well.
  EXPECT_EQ(test::callProcedure(&rpc_update3DPositions,
                 "update3DPositions:5,0,1,2,3,0.5,0,6,1,4,5,6,0.75,0.25,0,6,2,7,8,9,0.1,0.2,0,"),
            1);
  local_.withRecord(5, [](Player* player) {
    // Sent as 1,2,3, the position is stored as x 1, y 3, z 2.
    EXPECT_EQ(player->getPosition().x, 1.0f);
    EXPECT_EQ(player->getPosition().y, 3.0f);
    EXPECT_EQ(player->getPosition().z, 2.0f);
    EXPECT_EQ(player->directVolume, 0.5f);
  });
  local_.withRecord(6, [](Player* player) {
    // Kind 1 set the radio values; kind 2 was consumed as an entry and changed nothing.
    EXPECT_EQ(player->getRadioPosition().x, 4.0f);
    EXPECT_EQ(player->getRadioPosition().y, 6.0f);
    EXPECT_EQ(player->getRadioPosition().z, 5.0f);
    EXPECT_EQ(player->signalStrength, 0.75f);
    EXPECT_EQ(player->radioVolume, 0.25f);
    EXPECT_EQ(player->getPosition().x, 0.0f);
  });
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PlayerProceduresTest, AnEntryForAnUndeclaredClientIsReportedAndTheRestApplied) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,");
  // The entry for undeclared client 8 is logged once and skipped, and the entry for 5 after it is
  // still applied.
  EXPECT_EQ(test::callProcedure(&rpc_update3DPositions, "update3DPositions:8,0,1,1,1,1,0,5,0,1,2,3,0.5,0,1,2,3,"), 1);
  EXPECT_EQ(log_.lines(), Strings{"ASSERT - Attempted to update 3d-pos on player *NOT* updated via setPlayerList"});
  local_.withRecord(5, [](Player* player) { EXPECT_EQ(player->directVolume, 0.5f); });
}

TEST_F(PlayerProceduresTest, AMissingLastParameterRefusesTheRestAndFreesTheRegistry) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,6,");
  // The radio entry for 6 lacks its hold.
  EXPECT_EQ(test::callProcedure(&rpc_update3DPositions, "update3DPositions:5,0,1,2,3,0.5,0,6,1,4,5,6,0.75,0.25,"), 0);
  EXPECT_EQ(log_.lines(), Strings{"(null) is not a number!"});
  local_.withRecord(5, [](Player* player) { EXPECT_EQ(player->directVolume, 0.5f); });
  local_.withRecord(6, [](Player* player) { EXPECT_EQ(player->radioVolume, 0.0f); });

  // Another thread can take the registry lock at once: it was released.
  std::thread other([] { EXPECT_EQ(test::callProcedure(&rpc_setPlayerList, "setPlayerList:6,"), 1); });
  other.join();
  EXPECT_EQ(recordIds(), std::vector<ClientId>{6});
}

TEST_F(PlayerProceduresTest, HoldStoresWithoutTouchingThePlaybackUntilTheNextUpdate) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,");
  FMOD::Channel* voice = sim::startChannel(engine_.system(), 3);
  local_.withRecord(5, [&](Player* player) {
    player->setChannel(voice);
    player->talking = 1;
  });
  host_.clearCalls();

  // Hold 1 stores the entry but neither places the voice on slot 40 nor changes the channel
  // volume.
  test::callProcedure(&rpc_update3DPositions, "update3DPositions:5,0,1,2,3,0.5,1,");
  EXPECT_EQ(host_.countOf(40), 0);
  EXPECT_EQ(engine_.state(voice).volume, 1.0f);

  test::callProcedure(&rpc_update3DPositions, "update3DPositions:5,0,1,2,3,0.6,0,");
  // Hold 0 places the voice at the stored, swapped coordinates 1,3,2 and sets the channel to the
  // direct volume 0.6.
  EXPECT_EQ(host_.argsOf(40), Strings{"9,5,1,3,2"});
  EXPECT_FLOAT_EQ(engine_.state(voice).volume, 0.6f);
}

TEST_F(PlayerProceduresTest, OnlyATalkingClientIsUpdatedAndARadioEntryOnlyWhileItTransmits) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,");
  FMOD::Channel* voice = sim::startChannel(engine_.system(), 3);
  local_.withRecord(5, [&](Player* player) { player->setChannel(voice); });
  host_.clearCalls();

  test::callProcedure(&rpc_update3DPositions, "update3DPositions:5,0,1,2,3,0.5,0,");  // not talking
  local_.withRecord(5, [](Player* player) { player->talking = 1; });
  // A kind 1 entry from a speaker who talks but does not transmit stores radioVolume 1.0, yet the
  // voice is still not placed.
  test::callProcedure(&rpc_update3DPositions, "update3DPositions:5,1,1,2,3,1.0,1.0,0,");  // talking, not transmitting
  EXPECT_EQ(host_.countOf(40), 0);
  local_.withRecord(5, [](Player* player) { EXPECT_EQ(player->radioVolume, 1.0f); });
}

TEST_F(PlayerProceduresTest, TheHeadVectorAndAliveStateGoToTheLocalRecord) {
  EXPECT_EQ(test::callProcedure(&rpc_setHeadVector, "setHeadVector:0.5,1,-2,"), 1);
  local_.with([](Player& local) {
    EXPECT_EQ(local.headVector.x, 0.5f);
    EXPECT_EQ(local.headVector.y, 1.0f);
    EXPECT_EQ(local.headVector.z, -2.0f);
  });

  host_.clearCalls();
  EXPECT_EQ(test::callProcedure(&rpc_aliveStatus, "aliveStatus:1,"), 1);
  // aliveStatus sends tsAliveUpdate on slot 172 on every call, including when the value has not
  // changed.
  EXPECT_EQ(test::callProcedure(&rpc_aliveStatus, "aliveStatus:1,"), 1);  // told again, unchanged or not
  local_.with([](Player& local) { EXPECT_EQ(local.alive, 1); });
  EXPECT_EQ(host_.argsOf(172), (Strings{"9,vesk-id,tsAliveUpdate:7,1,,0", "9,vesk-id,tsAliveUpdate:7,1,,0"}));
}

TEST_F(PlayerProceduresTest, MissingHeadVectorOrAliveValuesAreRefusedAndChangeNothing) {
  local_.with([](Player& local) { local.alive = 1; });
  host_.clearCalls();
  // Two values where three are needed: the call is refused with 0 and the head vector stays at 0.
  EXPECT_EQ(test::callProcedure(&rpc_setHeadVector, "setHeadVector:1,2,"), 0);
  // With no value the call is refused, alive stays 1, and nothing goes to other plugins.
  EXPECT_EQ(test::callProcedure(&rpc_aliveStatus, "aliveStatus:"), 0);
  EXPECT_EQ(log_.lines(), (Strings{"(null) is not a number!", "(null) is not a number!"}));
  local_.with([](Player& local) {
    EXPECT_EQ(local.headVector.x, 0.0f);
    EXPECT_EQ(local.alive, 1);
  });
  EXPECT_EQ(host_.countOf(172), 0);
}

TEST_F(PlayerProceduresTest, GetClientIdAnswersTheOwnIdOrZero) {
  host_.setOwnClientId(12);
  EXPECT_EQ(test::callProcedure(&rpc_getClientID, "getClientID:", &game_), 1);
  // With the own-id lookup on slot 64 failing, the answer is still sent, carrying 0.
  host_.failSlot(64, 1794);
  EXPECT_EQ(test::callProcedure(&rpc_getClientID, "getClientID:", &game_), 1);
  EXPECT_EQ(game_.texts(), (Strings{"handleGetClientID:12,", "handleGetClientID:0,"}));
}

TEST_F(PlayerProceduresTest, GetClientDataAnswersNothing) {
  test::callProcedure(&rpc_setPlayerList, "setPlayerList:5,");
  // A request naming a client returns 1 but sends no reply, and one without a client returns 0.
  EXPECT_EQ(test::callProcedure(&rpc_getClientData, "getClientData:5,", &game_), 1);
  EXPECT_EQ(test::callProcedure(&rpc_getClientData, "getClientData:", &game_), 0);
  EXPECT_TRUE(game_.texts().empty());
}

}  // namespace
}  // namespace vesk
