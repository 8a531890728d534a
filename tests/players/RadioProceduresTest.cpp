/*
 * Checks the radio procedures on the local record: setCurrentFrequencies for the received
 * frequencies, setCurrentRadioList for the radio groups, and radioUpdate for the own radio, which
 * is also announced to other plugins on slot 172. The fixture gives the host own id 7 and a
 * simulated engine, so speakers with channels can be re-decided. frequencies() reads the local
 * list under the record's lock.
 */
#include "plugin/players/RadioProcedures.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/BoundEngine.h"
#include "tests/support/CallProcedure.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;


class RadioProceduresTest : public ::testing::Test {
 protected:
  RadioProceduresTest() { host_.setOwnClientId(7); }

  std::vector<int> frequencies() {
    return local_.with([](Player& local) { return local.frequencies; });
  }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
  test::LocalUser local_;
};

TEST_F(RadioProceduresTest, ANewFrequencyListReplacesTheStoredOneWhenTheSetsDiffer) {
  struct Case {
    std::vector<int> stored;
    const char* text;
    std::vector<int> after;
  };
  // Lists are compared as sets, ignoring order and repeats, so 200,100,100 against the stored
  // {100,200} keeps the stored order. Any difference stores the new list as given, repeats
  // included, as 300,300 shows. An empty message never clears the list, and every case answers 1.
  const Case cases[] = {
      {{100, 200}, "setCurrentFrequencies:200,100,", {100, 200}},       // the same set
      {{100}, "setCurrentFrequencies:100,300,", {100, 300}},
      {{100, 200}, "setCurrentFrequencies:", {100, 200}},              // empty: kept
      {{}, "setCurrentFrequencies:300,300,", {300, 300}},
      {{100, 200}, "setCurrentFrequencies:100,", {100}},                // a radio switched off
      {{100, 200}, "setCurrentFrequencies:200,100,100,", {100, 200}},
  };
  for (const Case& c : cases) {
    local_.with([&](Player& local) { local.frequencies = c.stored; });
    EXPECT_EQ(test::callProcedure(&rpc_setCurrentFrequencies, c.text), 1) << c.text;
    EXPECT_EQ(frequencies(), c.after) << c.text;
  }
}

TEST_F(RadioProceduresTest, FrequenciesWaitForTheOwnClientId) {
  // With own id 0 the list is dropped, although the call succeeds.
  host_.setOwnClientId(0);
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentFrequencies, "setCurrentFrequencies:100,"), 1);
  EXPECT_TRUE(frequencies().empty());
  host_.setOwnClientId(40001);  // above the signed 16-bit range, still an id
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentFrequencies, "setCurrentFrequencies:100,"), 1);
  EXPECT_EQ(frequencies(), std::vector<int>{100});
}

TEST_F(RadioProceduresTest, ANewListReDecidesTalkingTransmittingSpeakersOnly) {
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    // Adds records 5 and 6 without sweeping, as part of a player list would.
    for (ClientId id : {5, 6}) playerRegistry().addOrMark(id);
  }
  FMOD::Channel* radioVoice = sim::startChannel(engine_.system(), 3);
  FMOD::Channel* directVoice = sim::startChannel(engine_.system(), 4);
  // Speaker 5 transmits on 300, which the listener does not receive, while speaker 6 talks
  // directly.
  local_.withRecord(5, [&](Player* player) {
    player->setChannel(radioVoice);
    player->talking = 1;
    player->transmitting = 1;
    player->frequency = 300;
    player->directVolume = 0.5f;
  });
  local_.withRecord(6, [&](Player* player) {
    player->setChannel(directVoice);
    player->talking = 1;
    player->directVolume = 0.5f;
  });
  local_.with([](Player& local) { local.frequencies = {100}; });
  host_.clearCalls();

  // The set changed, so transmitting speaker 5 is re-decided. Because 300 is not received, it is
  // placed directly at its unset position 0,0,0. Speaker 6 is not transmitting and gets no
  // placement.
  test::callProcedure(&rpc_setCurrentFrequencies, "setCurrentFrequencies:100,200,");  // 300 still not received
  EXPECT_EQ(host_.argsOf(40), Strings{"9,5,0,0,0"});
  host_.clearCalls();
  test::callProcedure(&rpc_setCurrentFrequencies, "setCurrentFrequencies:200,100,");  // unchanged: nobody updated
  EXPECT_EQ(host_.countOf(40), 0);
}

TEST_F(RadioProceduresTest, TheRadioListEndsAtAZeroFrequencyOrCode) {
  // Groups are frequency,code,id,value. The second group's frequency 0 ends the list, so radioC is
  // never read, and each stored radio starts with signal strength 0.
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentRadioList,
                 "setCurrentRadioList:100,1,radioA,1.5,0,5,radioB,2.0,300,1,radioC,3.0,"),
            1);
  local_.with([](Player& local) {
    ASSERT_EQ(local.radios.size(), 1u);
    EXPECT_EQ(local.radios[0].frequency, 100);
    EXPECT_EQ(local.radios[0].radioCode, 1);
    EXPECT_EQ(local.radios[0].radioId, "radioA");
    EXPECT_EQ(local.radios[0].radioValue, 1.5f);
    EXPECT_EQ(local.radios[0].signalStrength, 0.0f);
  });
  // Code 0 in the second group ends the list just as a zero frequency does.
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentRadioList, "setCurrentRadioList:100,1,radioA,1.5,200,0,x,1,"), 1);
  local_.with([](Player& local) { EXPECT_EQ(local.radios.size(), 1u); });
  // An empty message clears the radios.
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentRadioList, "setCurrentRadioList:"), 1);
  local_.with([](Player& local) { EXPECT_TRUE(local.radios.empty()); });
}

TEST_F(RadioProceduresTest, AnIncompleteRadioGroupIsRefusedAndKeepsTheGroupsBefore) {
  // A group cut short is refused with 0. With no complete group the list stays empty, and after a
  // complete group followed by a lone frequency the complete group is kept.
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentRadioList, "setCurrentRadioList:100,1,radioA,"), 0);
  local_.with([](Player& local) { EXPECT_TRUE(local.radios.empty()); });
  EXPECT_EQ(test::callProcedure(&rpc_setCurrentRadioList, "setCurrentRadioList:100,1,radioA,1.5,200,"), 0);
  local_.with([](Player& local) { EXPECT_EQ(local.radios.size(), 1u); });
  EXPECT_EQ(log_.lines(), (Strings{"(null) is not a number!", "(null) is not a number!"}));
  // The local record's lock is free again.
  std::thread other([this] { local_.with([](Player&) {}); });
  other.join();
}

TEST_F(RadioProceduresTest, RadioUpdateSetsTheLocalRadioAndTellsOtherPlugins) {
  struct Case {
    const char* text;
    int result;
    const char* sent;  // null: nothing sent, the radio unchanged
  };
  // A real radio id is stored with frequency 250 and announced with the value printed to six
  // decimals. The id any, or an empty id, is accepted with 1 but stores and sends nothing. A
  // missing value is refused with 0.
  const Case cases[] = {
      {"radioUpdate:250,2,radioA,1.0,", 1, "9,vesk-id,tsRadioUpdate:7,250,2,radioA,1.000000,,0"},
      {"radioUpdate:250,2,any,1.0,", 1, nullptr},
      {"radioUpdate:250,2,,1.0,", 1, nullptr},
      {"radioUpdate:250,2,radioA,", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Clears the radio first, so each case's frequency shows whether that case stored one.
    local_.with([](Player& local) { local.setRadio(0, 0, nullptr, 0.0f); });
    host_.clearCalls();
    EXPECT_EQ(test::callProcedure(&rpc_radioUpdate, c.text), c.result) << c.text;
    EXPECT_EQ(host_.argsOf(172), c.sent ? Strings{c.sent} : Strings{}) << c.text;
    local_.with([&](Player& local) { EXPECT_EQ(local.frequency, c.sent ? 250 : 0) << c.text; });
  }
}

}  // namespace
}  // namespace vesk
