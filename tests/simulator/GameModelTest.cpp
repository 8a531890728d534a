// The game model: what each listener's game sends about each speaker.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "simulator/GameModel.h"

namespace vesk::multisim {
namespace {

// alice at the origin, bob 150 m north of her, carol 50 m away at (30, 40); client ids 10 to 12,
// each track a single point at time 0.
Scenario threeUsers() {
  Scenario scenario;
  scenario.users.resize(3);
  const char* names[] = {"alice", "bob", "carol"};
  const Vec3 places[] = {{0, 0, 0}, {0, 150, 0}, {30, 40, 0}};
  for (int i = 0; i < 3; ++i) {
    scenario.users[i].name = names[i];
    scenario.users[i].clientId = static_cast<std::uint16_t>(10 + i);
    scenario.users[i].track = {{0, places[i]}};
  }
  return scenario;
}

TEST(GameModelTest, RelativePositionVolumeAndSignalByDistance) {
  Scenario scenario = threeUsers();
  GameModel model(scenario);
  struct Case {
    int listener, speaker;
    Vec3 position;
    double directVolume, signal;
  } cases[] = {
      {0, 2, {30, 40, 0}, 1.0, 0.95},     // 50 m: at the edge of the voice range
      {2, 0, {-30, -40, 0}, 1.0, 0.95},
      {0, 1, {0, 150, 0}, 0.0, 0.85},     // beyond the voice range, in radio range
  };
  for (const Case& c : cases) {
    // hearing takes listener, speaker and time and gives the speaker's position relative to the
    // listener: carol seen from alice is (30, 40, 0), alice seen from carol is (-30, -40, 0).
    Hearing h = model.hearing(c.listener, c.speaker, 0);
    EXPECT_DOUBLE_EQ(h.position.x, c.position.x);
    EXPECT_DOUBLE_EQ(h.position.y, c.position.y);
    EXPECT_DOUBLE_EQ(h.position.z, c.position.z);
    EXPECT_DOUBLE_EQ(h.directVolume, c.directVolume);
    EXPECT_NEAR(h.signal, c.signal, 1e-9);
    EXPECT_DOUBLE_EQ(h.radioVolume, 1.0);
    EXPECT_DOUBLE_EQ(distance(h.radioPosition, {}), 0.0);  // the listener's own radio
  }
  // The track is changed after the model was built, and the model is expected to see it: at 10 s
  // bob is 2000 m away.
  scenario.users[1].track = {{0, {0, 0, 0}}, {10, {0, 2000, 0}}};
  EXPECT_DOUBLE_EQ(model.hearing(0, 1, 10).signal, 0.0);  // out of radio range
}

TEST(GameModelTest, OverridesReplaceOnlyWhatTheyGive) {
  Scenario scenario = threeUsers();
  GameModel model(scenario);
  Override values;
  values.position = Vec3{12, 0, 0};
  model.override(1, 0, values);
  // The second override carries only a signal, so it must leave the position from the first one in
  // place.
  values = {};
  values.signal = 0.25;
  model.override(1, 0, values);
  Hearing h = model.hearing(1, 0, 0);
  EXPECT_DOUBLE_EQ(h.position.x, 12);
  EXPECT_DOUBLE_EQ(h.signal, 0.25);
  EXPECT_DOUBLE_EQ(h.directVolume, 0.0);  // still the model's: 150 m apart
  EXPECT_DOUBLE_EQ(model.hearing(0, 1, 0).signal, 0.85);  // the other direction keeps the model
}

TEST(GameModelTest, PlayerListAndPositionsSkipTheDead) {
  Scenario scenario = threeUsers();
  GameModel model(scenario);
  // Each other user's client id as a string; the listener itself is left out.
  EXPECT_EQ(model.playerList(0), (std::vector<std::string>{"11", "12"}));
  // Just dead: no more positions, still listed.
  model.stopPositions(1);
  EXPECT_EQ(model.playerList(0), (std::vector<std::string>{"11", "12"}));
  // After stopPositions bob is still listed but gets no entry, so only carol's entry remains.
  ASSERT_EQ(model.positionMessages(0, 0).size(), 1u);
  EXPECT_EQ(model.positionMessages(0, 0)[0].front(), "12");
  model.setAlive(1, false);
  EXPECT_EQ(model.playerList(0), (std::vector<std::string>{"12"}));
  auto messages = model.positionMessages(0, 0);
  ASSERT_EQ(messages.size(), 1u);
  // Fifteen parameters per speaker: carol's id, her relative position, a direct volume of 1, then
  // the radio values with signal 0.95.
  EXPECT_EQ(messages[0], (std::vector<std::string>{"12", "0", "30.000000", "40.000000", "0.000000", "1.000000", "0",
                                                   "12", "1", "0.000000", "0.000000", "0.000000", "0.950000",
                                                   "1.000000", "0"}));
}

TEST(GameModelTest, NumbersAreWrittenAsPrintfWritesThem) {
  // Includes negative zero, values just at a rounding boundary for six decimals, and large
  // magnitudes, all compared with printf's %f.
  for (double value : {0.0, -0.0, 0.1, -0.5, 12.3456785, 0.0000005, -1234.0000005, 1e7, 123456789.125}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(gameNumber(value), expected);
  }
}

TEST(GameModelTest, ManySpeakersAreSplitWithinTheLinkLimit) {
  Scenario scenario;
  for (int i = 0; i < 200; ++i) {
    User user;
    user.name = "u" + std::to_string(i);
    user.clientId = static_cast<std::uint16_t>(1 + i);
    // Large coordinates give long numbers, so 199 entries cannot fit in one message.
    user.track = {{0, {-12345.678 * i, 23456.789, -345.5}}};
    scenario.users.push_back(user);
  }
  GameModel model(scenario);
  auto messages = model.positionMessages(0, 0);
  ASSERT_GT(messages.size(), 1u);
  std::size_t entries = 0;
  for (const auto& message : messages) {
    std::size_t bytes = std::string("update3DPositions:").size();
    // Each parameter counts with one separator byte after the command name; every message must
    // stay within 10239 bytes.
    for (const std::string& parameter : message) bytes += parameter.size() + 1;
    EXPECT_LE(bytes, 10239u);
    EXPECT_EQ(message.size() % 15, 0u);  // whole entries only
    entries += message.size() / 15;
  }
  // All 199 other users are sent, split across messages without an entry being cut.
  EXPECT_EQ(entries, 199u);
}

}  // namespace
}  // namespace vesk::multisim
