#pragma once

// A scenario of the multi-user simulator, read from a JSON file: the users,
// what happens to them and when, and what the run must show. Reading checks
// everything before anything is started; a fault is one line naming the
// file, the place (a JSON pointer, or line and column for bad JSON) and
// what is wrong. docs/scenario-format.md describes the format.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::multisim {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

double distance(const Vec3& a, const Vec3& b);

// Where a user stands at a time; positions between two points are
// interpolated, before the first and after the last they hold.
struct TrackPoint {
  double at = 0;
  Vec3 position;
};

struct Radio {
  std::string id;  // the radio identifier the game hands the plugin
  int frequency = 0;
  int code = 1;
  double value = 1.0;
  int key = -1;  // DirectInput key code of its push-to-talk key; -1 = none
};

struct User {
  std::string name;
  std::uint16_t clientId = 0;
  std::string nickname;
  int api = 0;  // the plugin interface of the user's voice client, 8 or 26; 0: the run's
  std::vector<TrackPoint> track;
  std::vector<Radio> radios;
  int pushToTalkKey = 0;  // the main key; 0 = none
  std::string says;       // the line the user's voice speaks
  std::string voiceFile;  // a recording to speak with instead; empty = speech from says

  Vec3 positionAt(double t) const;
  bool pressesKeys() const;
};

// How one listener hears one speaker.
enum class Heard { None, Direct, Radio };
const char* heardName(Heard heard);
// "directly", "over the radio", "not at all".
const char* heardPhrase(Heard heard);

enum class EventKind {
  Game,        // a game message: procedure and parameters
  KeyDown,     // key
  KeyUp,       // key
  SpeakStart,  // radio: index into the user's radios, -1 = direct speech
  SpeakStop,   // radio as for SpeakStart
  Alive,       // flag
  Deaf,        // flag
  Override,    // listener = user, speaker; fixed values from now on
};

// Values the scenario gives for one listener and speaker instead of the
// game model's.
struct Override {
  std::optional<Vec3> position;       // relative to the listener
  std::optional<double> directVolume;
  std::optional<Vec3> radioPosition;  // relative to the listener
  std::optional<double> signal;
  std::optional<double> radioVolume;
};

struct Event {
  double at = 0;
  int user = -1;  // index into the users
  EventKind kind = EventKind::Game;
  std::string procedure;
  std::vector<std::string> parameters;
  int key = -1;
  int radio = -1;
  bool flag = false;
  int speaker = -1;
  Override values;
  std::string where;  // JSON pointer of the event, for messages
};

enum class ExpectationKind {
  Hears,     // at `at`, listener hears speaker as `heard`
  Received,  // by `at`, the user's game received a text beginning with `text`
};

struct Expectation {
  ExpectationKind kind = ExpectationKind::Hears;
  double at = 0;
  int listener = -1;  // the user, for Received
  int speaker = -1;
  Heard heard = Heard::None;
  std::string text;
  std::string where;
};

// The game model's reach (docs/simulator.md, "Game model").
struct ModelSettings {
  double voiceRange = 50.0;    // direct speech is heard (volume 1.0) within this many metres
  double radioRange = 1000.0;  // radio signal falls linearly from 1.0 to 0.0 at this distance
};

struct Scenario {
  std::string name;
  std::string file;
  int api = 8;  // the plugin interface of users who name none
  double duration = 0;
  double tick = 0.05;
  ModelSettings model;
  std::vector<User> users;
  std::vector<Event> events;  // in time order
  std::vector<Expectation> expectations;

  int userIndex(const std::string& name) const;  // -1 when unknown
};

// Reads and checks the scenario file. On a fault returns nothing and sets
// *error to the one line that describes it.
std::optional<Scenario> loadScenario(const std::string& path, std::string* error);
// The same from text already read; path only names the file in messages.
std::optional<Scenario> parseScenario(const std::string& text, const std::string& path, std::string* error);

// The DirectInput key code of a key name ("F1", "A", "LSHIFT", "0x3B"), or
// -1 for a name that is not known.
int keyCode(const std::string& name);
// The name of a key code, as keyCode reads it.
std::string keyName(int code);

}  // namespace vesk::multisim
