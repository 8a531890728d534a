// Reading scenario files: every fault is one line naming the file, the
// place and what is wrong; a good file yields users, time-ordered events
// and expectations.

#include <gtest/gtest.h>

#include <string>

#include "simulator/Scenario.h"

namespace vesk::multisim {
namespace {

// Two users; each case's text goes after them.
std::string withUsers(const std::string& rest) {
  // The text in rest goes between the users array and the closing brace, so it must start with a
  // comma or be empty. Alice's radio_X has no key and bob has no radios, and the radio fault cases
  // below rely on both.
  return R"({"users": [
    {"name": "alice", "clientId": 2, "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"},
                                                {"id": "radio_X", "frequency": 4000}]},
    {"name": "bob", "clientId": 40000, "position": [0, 150, 0]}
  ])" + rest + "}";
}

// One refused scenario: what labels the case in failure output, text is the whole file content,
// and line is the exact error expected, compared in full.
struct FaultCase {
  const char* what;
  std::string text;
  std::string line;
};

// Paths in the messages point into the JSON, with "/" for the root and array indexes as numbers; a
// syntax error gives line and column instead. Times are printed with six decimals. A track point
// at the same time as the one before counts as going backwards, so track times must strictly rise.
TEST(ScenarioTest, EachFaultIsOneLineWithFilePlaceAndReason) {
  const FaultCase cases[] = {
      {"bad JSON", "{\"users\": [\n  {\"name\": \"a\",}\n]}",
       "s.json: line 2, column 16: bad JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"no users", "{}", "s.json: /: missing \"users\""},
      {"unknown top-level field", withUsers(R"(, "evnts": [])"), "s.json: /evnts: unknown field \"evnts\""},
      {"unknown user", withUsers(R"(, "events": [{"at": 1, "user": "carol", "deaf": true}])"),
       "s.json: /events/0/user: unknown user \"carol\""},
      {"unknown procedure", withUsers(R"(, "events": [{"at": 1, "user": "bob", "game": "setMute"}])"),
       "s.json: /events/0/game: unknown procedure \"setMute\""},
      {"unknown key", withUsers(R"(, "events": [{"at": 1, "user": "bob", "keyDown": "F13"}])"),
       "s.json: /events/0/keyDown: unknown key \"F13\""},
      {"time going backwards", withUsers(R"(, "events": [{"at": 2, "user": "bob", "deaf": true},
                                                        {"at": 1, "user": "bob", "deaf": false}])"),
       "s.json: /events/1/at: time goes backwards (1.000000 after 2.000000)"},
      {"speech ending before it starts", withUsers(R"(, "events": [{"at": 2, "user": "alice", "speak": "direct", "until": 1}])"),
       "s.json: /events/0/until: time goes backwards (until 1.000000)"},
      {"speaking on a radio the user lacks", withUsers(R"(, "events": [{"at": 1, "user": "bob", "speak": "radio_A", "until": 2}])"),
       "s.json: /events/0/speak: user \"bob\" has no radio \"radio_A\""},
      {"speaking on a radio without key", withUsers(R"(, "events": [{"at": 1, "user": "alice", "speak": "radio_X", "until": 2}])"),
       "s.json: /events/0/speak: radio \"radio_X\" has no key to press"},
      {"two actions in one event", withUsers(R"(, "events": [{"at": 1, "user": "bob", "deaf": true, "alive": false}])"),
       "s.json: /events/0: an event needs exactly one of \"game\", \"keyDown\", \"keyUp\", \"speak\", \"alive\", \"deaf\", \"speaker\""},
      {"a parameter with a comma", withUsers(R"(, "events": [{"at": 1, "user": "bob", "game": "setMuted", "parameters": ["2,1"]}])"),
       "s.json: /events/0/parameters/0: a parameter cannot hold a comma"},
      {"client id out of range", R"({"users": [{"name": "a", "clientId": 70000}]})",
       "s.json: /users/0/clientId: out of range 1 to 65534"},
      {"an interface no client has", R"({"users": [{"name": "a", "clientId": 5, "api": 9}]})",
       "s.json: /users/0/api: the plugin interface is 8 or 26, not 9"},
      {"an interface given as text", R"({"api": "26", "users": [{"name": "a", "clientId": 5}]})",
       "s.json: /api: not an integer"},
      {"two users with one client id", R"({"users": [{"name": "a", "clientId": 5}, {"name": "b", "clientId": 5}]})",
       "s.json: /users/1/clientId: a second user with client id 5"},
      {"a track going backwards", R"({"users": [{"name": "a", "clientId": 5, "track": [
          {"at": 0, "position": [0, 0, 0]}, {"at": 0, "position": [1, 0, 0]}]}]})",
       "s.json: /users/0/track/1/at: time goes backwards (0.000000 after 0.000000)"},
      {"a position of two numbers", R"({"users": [{"name": "a", "clientId": 5, "position": [1, 2]}]})",
       "s.json: /users/0/position: not a position [x, y, z]"},
      {"a short radio id", R"({"users": [{"name": "a", "clientId": 5, "radios": [{"id": "r1", "frequency": 30}]}]})",
       "s.json: /users/0/radios/0/id: a radio id must have at least 5 characters and no comma"},
      {"an expectation of an unknown way", withUsers(R"(, "expect": [{"at": 1, "listener": "bob", "speaker": "alice", "hears": "loud"}])"),
       "s.json: /expect/0/hears: \"loud\" is not direct, radio or none"},
      {"a duration before the last event", withUsers(R"(, "duration": 1, "events": [{"at": 2, "user": "bob", "deaf": true}])"),
       "s.json: /duration: ends at 1.000000 before the last event or expectation at 2.000000"},
  };
  for (const FaultCase& c : cases) {
    std::string error;
    // The file name passed here only prefixes the message; the text itself is parsed and nothing
    // is read from disk.
    EXPECT_FALSE(parseScenario(c.text, "s.json", &error)) << c.what;
    EXPECT_EQ(error, c.line) << c.what;
  }
}

TEST(ScenarioTest, MissingFileIsNamed) {
  std::string error;
  // A path that cannot be opened gives only the path and "cannot be read", with no place inside
  // the file.
  EXPECT_FALSE(loadScenario("/nonexistent/x.json", &error));
  EXPECT_EQ(error, "/nonexistent/x.json: cannot be read");
}

TEST(ScenarioTest, SpeakingBecomesStartAndStopInTimeOrder) {
  std::string error;
  // Each speak event with until becomes a SpeakStart at its at and a SpeakStop at its until, and
  // all events are sorted by time: alice starts at 1, bob starts at 2, bob stops at 3, alice stops
  // at 4, then bob's alive change comes at 5.
  auto scenario = parseScenario(withUsers(R"(, "events": [
      {"at": 1, "user": "alice", "speak": "radio_A", "until": 4},
      {"at": 2, "user": "bob", "speak": "direct", "until": 3},
      {"at": 5, "user": "bob", "alive": false}],
    "expect": [{"at": 2.5, "listener": "bob", "speaker": "alice", "hears": "radio"},
               {"at": 6, "user": "bob", "received": "remoteStopSpeaking:2"}])"),
                                "dir/walk.json", &error);
  ASSERT_TRUE(scenario) << error;
  // The name is the file name without its folder or extension.
  EXPECT_EQ(scenario->name, "walk");
  // Here the latest time named is the received expectation at 6, which is later than every event.
  EXPECT_DOUBLE_EQ(scenario->duration, 7.0);  // one second after the last time named
  ASSERT_EQ(scenario->events.size(), 5u);
  const EventKind kinds[] = {EventKind::SpeakStart, EventKind::SpeakStart, EventKind::SpeakStop, EventKind::SpeakStop,
                             EventKind::Alive};
  const double times[] = {1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(scenario->events[i].kind, kinds[i]) << i;
    EXPECT_DOUBLE_EQ(scenario->events[i].at, times[i]) << i;
  }
  // A radio event carries the index into the speaker's radios, and radio_A is alice's first;
  // direct speech carries -1.
  EXPECT_EQ(scenario->events[0].radio, 0);
  EXPECT_EQ(scenario->events[1].radio, -1);
  // The key name F1 from the file is stored as its code, the same code that keyCode gives for it
  // below.
  EXPECT_EQ(scenario->users[0].radios[0].key, 0x3B);
  EXPECT_EQ(scenario->users[1].clientId, 40000);
  ASSERT_EQ(scenario->expectations.size(), 2u);
  EXPECT_EQ(scenario->expectations[0].heard, Heard::Radio);
  // An expectation with received in place of listener and speaker is of the Received kind.
  EXPECT_EQ(scenario->expectations[1].kind, ExpectationKind::Received);
}

TEST(ScenarioTest, KeyNamesAndCodes) {
  // keyCode accepts the names shown and a hex form, and it is case-sensitive. It gives -1 for f1,
  // for 0x80 and for the empty name.
  const std::pair<const char*, int> keys[] = {{"F1", 0x3B}, {"F10", 0x44}, {"F12", 0x58}, {"Q", 0x10},
                                              {"M", 0x32},  {"1", 0x02},   {"0", 0x0B},   {"0x2a", 0x2A},
                                              {"f1", -1},   {"0x80", -1},  {"", -1}};
  for (const auto& [name, code] : keys) EXPECT_EQ(keyCode(name), code) << name;
  EXPECT_EQ(keyName(0x3B), "F1");
  // The name keyName gives for a code reads back through keyCode to the same code.
  EXPECT_EQ(keyCode(keyName(0x7E)), 0x7E);
}

TEST(ScenarioTest, TrackIsInterpolatedAndHeldAtItsEnds) {
  User user;
  // Two track points: the origin at time 1 and (10, -20, 2) at time 3.
  user.track = {{1, {0, 0, 0}}, {3, {10, -20, 2}}};
  // Time 2 is halfway between them, giving (5, -10, 1). Time 0 comes before the first point and
  // keeps its position, and time 9 comes after the last and keeps that one.
  const std::pair<double, Vec3> points[] = {{0, {0, 0, 0}}, {2, {5, -10, 1}}, {3, {10, -20, 2}}, {9, {10, -20, 2}}};
  for (const auto& [t, expected] : points) {
    Vec3 at = user.positionAt(t);
    EXPECT_NEAR(at.x, expected.x, 1e-9) << t;
    EXPECT_NEAR(at.y, expected.y, 1e-9) << t;
    EXPECT_NEAR(at.z, expected.z, 1e-9) << t;
  }
}

}  // namespace
}  // namespace vesk::multisim
