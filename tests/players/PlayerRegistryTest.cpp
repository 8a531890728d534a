/*
 * Checks the player registry and its Player records against the fake host. A record unmutes its
 * client when it is made. A list update marks the named ids and removes the rest, and a removed
 * record is muted or unmuted and centred at 0,0,0. Registry calls here run under the registry
 * lock, and record fields are touched only under the record's own lock.
 */
#include "plugin/players/PlayerRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

class PlayerRegistryTest : public ::testing::Test {
 protected:
  // A player list update as the game's list makes one: under the registry lock.
  static void update(PlayerRegistry& registry, std::initializer_list<ClientId> ids) {
    std::lock_guard<PlayerRegistry> guard(registry);
    for (ClientId id : ids) registry.addOrMark(id);
    registry.removeUnmarked();
  }
  void update(std::initializer_list<ClientId> ids) { update(registry_, ids); }

  // Returns the pointer after the lock is dropped, so callers compare it or lock the record
  // themselves before reading it.
  Player* find(ClientId id) {
    std::lock_guard<PlayerRegistry> guard(registry_);
    return registry_.find(id);
  }

  test::InstalledHost host_;
  PlayerRegistry registry_;
};

// Constructing the record sends its client's unmute on slot 60 and leaves the other fields at
// their empty values, with channelIndex at kNoChannel.
TEST_F(PlayerRegistryTest, NewRecordStartsEmptyAndUnmutesItsClient) {
  Player player(7);
  std::lock_guard<Player> guard(player);
  EXPECT_EQ(player.getClientId(), 7);
  EXPECT_EQ(player.frequency, 0);
  EXPECT_FALSE(player.radioId.has_value());
  EXPECT_EQ(player.alive, 0);
  EXPECT_EQ(player.muteOnRemoval, 0);
  EXPECT_EQ(player.isTalking(), 0);
  EXPECT_FALSE(player.isTransmitting());
  EXPECT_EQ(player.channelIndex, kNoChannel);
  EXPECT_EQ(player.audioSystem, nullptr);
  EXPECT_EQ(host_.argsOf(60), Strings{"9,7"});
}

TEST_F(PlayerRegistryTest, SetRadioKeepsItsOwnCopyAndNullClearsIt) {
  Player player(7);
  std::lock_guard<Player> guard(player);
  // Changing the buffer after the call proves setRadio kept its own copy of the id. A null id
  // empties radioId, and radioIdText then returns null.
  char id[] = "ABCDE";
  player.setRadio(42, 3, id, 0.5f);
  id[0] = 'X';
  EXPECT_EQ(player.radioId, "ABCDE");
  EXPECT_EQ(player.frequency, 42);
  EXPECT_EQ(player.radioCode, 3);
  EXPECT_EQ(player.radioValue, 0.5f);

  player.setRadio(43, 4, nullptr, 1.0f);
  EXPECT_FALSE(player.radioId.has_value());
  EXPECT_EQ(player.radioIdText(), nullptr);
  EXPECT_EQ(player.frequency, 43);
}

TEST_F(PlayerRegistryTest, NamingAnIdTwiceGivesOneRecord) {
  EXPECT_EQ(find(4), nullptr);
  // The duplicate id makes one record and one unmute.
  update({4, 4});
  EXPECT_EQ(registry_.size(), 1u);
  EXPECT_NE(find(4), nullptr);
  EXPECT_EQ(host_.argsOf(60), Strings{"9,4"});
}

TEST_F(PlayerRegistryTest, ClientMissingFromTheNextListIsReleasedAndItsVoiceCentred) {
  struct Case {
    int muteOnRemoval;
    int releaseSlot;
    int otherSlot;
  };
  // Unmuted normally; left muted when its character died.
  for (const Case& c : {Case{0, 60, 59}, Case{1, 59, 60}}) {
    PlayerRegistry registry;
    update(registry, {3, 5});
    {
      std::lock_guard<PlayerRegistry> guard(registry);
      Player* player = registry.find(3);
      std::lock_guard<Player> playerGuard(*player);
      player->muteOnRemoval = c.muteOnRemoval;
      player->setPosition(1.0f, 2.0f, 3.0f);
    }
    host_.clearCalls();

    update(registry, {5});

    std::lock_guard<PlayerRegistry> guard(registry);
    EXPECT_EQ(registry.find(3), nullptr);
    EXPECT_NE(registry.find(5), nullptr);
    EXPECT_EQ(host_.argsOf(c.releaseSlot), Strings{"9,3"}) << c.muteOnRemoval;
    EXPECT_EQ(host_.countOf(c.otherSlot), 0) << c.muteOnRemoval;
    EXPECT_EQ(host_.argsOf(40), Strings{"9,3,0,0,0"}) << c.muteOnRemoval;
  }
}

TEST_F(PlayerRegistryTest, RecordThatStaysKeepsItsStateAndIsNotUnmutedAgain) {
  test::BoundEngine engine;
  FMOD::Channel* voice = sim::startChannel(engine.system(), 12);
  update({5});
  Player* before = find(5);
  {
    std::lock_guard<Player> guard(*before);
    before->setPosition(1.0f, 2.0f, 3.0f);
    before->directVolume = 0.7f;
    before->setRadio(42, 3, "ABCDE", 0.5f);
    before->alive = 1;
    before->setChannel(voice);
  }
  host_.clearCalls();

  // A record named again is the same object with its position, volume, radio, alive state and
  // channel kept. Only the new record 6 is unmuted, and nothing is repositioned.
  update({5, 6});

  Player* after = find(5);
  ASSERT_EQ(after, before);
  std::lock_guard<Player> guard(*after);
  EXPECT_EQ(after->getPosition().y, 2.0f);
  EXPECT_EQ(after->directVolume, 0.7f);
  EXPECT_EQ(after->radioId, "ABCDE");
  EXPECT_EQ(after->alive, 1);
  EXPECT_EQ(after->getChannel(), voice);
  EXPECT_EQ(host_.argsOf(60), Strings{"9,6"});
  EXPECT_EQ(host_.countOf(40), 0);
}

TEST_F(PlayerRegistryTest, GenerationWrapAroundChangesNothing) {
  // Removal follows the marks across the wrap: the second list releases 1 and the fourth releases
  // 2, leaving only 3, and the releases are centred in that order.
  PlayerRegistry registry(0xFFFFFFFF);
  update(registry, {1, 2});  // marked with 0xFFFFFFFF; the next list is 0
  update(registry, {2});
  update(registry, {2, 3});
  update(registry, {3});

  std::lock_guard<PlayerRegistry> guard(registry);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_NE(registry.find(3), nullptr);
  EXPECT_EQ(host_.argsOf(40), (Strings{"9,1,0,0,0", "9,2,0,0,0"}));
}

TEST_F(PlayerRegistryTest, ClearReleasesEveryClient) {
  update({1, 2});
  host_.clearCalls();
  {
    std::lock_guard<PlayerRegistry> guard(registry_);
    registry_.clear();
    EXPECT_EQ(registry_.size(), 0u);
  }
  // clear releases every record, in no fixed order, unmuting and centring each one.
  EXPECT_THAT(host_.argsOf(60), ::testing::UnorderedElementsAre("9,1", "9,2"));
  EXPECT_THAT(host_.argsOf(40), ::testing::UnorderedElementsAre("9,1,0,0,0", "9,2,0,0,0"));
}

}  // namespace
}  // namespace vesk
