/*
 * Reads a scenario's JSON text into a Scenario: its users with their tracks and radios, its events
 * in time order and its expectations. It also supplies the geometry, key-name and heard-name
 * helpers the simulator and report use. loadScenario reads the file and hands the text to
 * parseScenario, which parses the JSON and then calls readScenario with a Reader bound to the file
 * path. Every check goes through Reader, which throws a Fault on the first problem, naming the
 * file and the JSON pointer of the bad value. parseScenario turns that Fault, or any library
 * exception, into one error line and an empty result.
 */
#include "simulator/Scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vesk::multisim {

using nlohmann::json;

double distance(const Vec3& a, const Vec3& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Position is piecewise linear in time between track points, held at the first point before the
// track starts and at the last point after it ends; an empty track gives the origin. For example,
// (0,0,0) at 0 s and (10,0,0) at 10 s give (4,0,0) at 4 s. readUser accepts only strictly
// increasing track times, so for a read scenario the divisor is above zero.
Vec3 User::positionAt(double t) const {
  if (track.empty()) return {};
  if (t <= track.front().at) return track.front().position;
  for (std::size_t i = 1; i < track.size(); ++i) {
    const TrackPoint& a = track[i - 1];
    const TrackPoint& b = track[i];
    if (t <= b.at) {
      double f = (t - a.at) / (b.at - a.at);
      return {a.position.x + f * (b.position.x - a.position.x), a.position.y + f * (b.position.y - a.position.y),
              a.position.z + f * (b.position.z - a.position.z)};
    }
  }
  return track.back().position;
}

bool User::pressesKeys() const {
  // The two tests differ: a push-to-talk key counts only above 0, while a radio key counts from 0
  // up.
  if (pushToTalkKey > 0) return true;
  return std::any_of(radios.begin(), radios.end(), [](const Radio& radio) { return radio.key >= 0; });
}

// These names double as the heard-* CSS classes of the report, so they must stay in step with its
// style sheet. None, and any value outside the enum, falls through to "none".
const char* heardName(Heard heard) {
  switch (heard) {
    case Heard::Direct: return "direct";
    case Heard::Radio: return "radio";
    case Heard::None: break;
  }
  return "none";
}

const char* heardPhrase(Heard heard) {
  switch (heard) {
    case Heard::Direct: return "directly";
    case Heard::Radio: return "over the radio";
    case Heard::None: break;
  }
  return "not at all";
}

int Scenario::userIndex(const std::string& name) const {
  // Returns the first user with the name, or -1 when none has it.
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (users[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// DirectInput key codes (keyboard scan codes, set 1) by name.
const std::map<std::string, int>& keyTable() {
  // Built once, on first use, by a static local initialiser. The loops add F1 to F10, the digit
  // row and the three letter rows; each letter takes the code after the previous letter in its
  // row.
  static const std::map<std::string, int> table = [] {
    std::map<std::string, int> keys = {
        {"ESCAPE", 0x01}, {"TAB", 0x0F},      {"RETURN", 0x1C}, {"LCONTROL", 0x1D}, {"LSHIFT", 0x2A},
        {"RSHIFT", 0x36}, {"LMENU", 0x38},    {"SPACE", 0x39},  {"CAPITAL", 0x3A},  {"F11", 0x57},
        {"F12", 0x58},    {"NUMPAD0", 0x52},  {"NUMPAD1", 0x4F}, {"NUMPAD2", 0x50}, {"NUMPAD3", 0x51},
    };
    for (int i = 0; i < 10; ++i) keys["F" + std::to_string(i + 1)] = 0x3B + i;
    for (int i = 1; i <= 9; ++i) keys[std::to_string(i)] = 0x01 + i;
    keys["0"] = 0x0B;
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int starts[] = {0x10, 0x1E, 0x2C};
    for (int row = 0; row < 3; ++row) {
      for (int i = 0; rows[row][i]; ++i) keys[std::string(1, rows[row][i])] = starts[row] + i;
    }
    return keys;
  }();
  return table;
}

}  // namespace

int keyCode(const std::string& name) {
  // Names are matched exactly, so case counts. Failing that, "0x" followed only by hex digits is
  // taken as a raw code from 0x01 to 0x7F. "0x80", "0x00" and "0x1G" all give -1, the last because
  // strtol stops before the end.
  auto found = keyTable().find(name);
  if (found != keyTable().end()) return found->second;
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    char* end = nullptr;
    long code = std::strtol(name.c_str() + 2, &end, 16);
    if (*end == '\0' && code > 0 && code < 0x80) return static_cast<int>(code);
  }
  return -1;
}

std::string keyName(int code) {
  // This is the inverse of keyCode, as a scan of the table. Because the table is a std::map, the
  // scan yields the alphabetically first name that holds the code. A code no name holds comes back
  // as hex, for example 0x7E as "0x7E", which keyCode reads back to the same code.
  for (const auto& [name, value] : keyTable()) {
    if (value == code) return name;
  }
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

namespace {

// The procedure names a "game" event may call. joinServerChannel is listed so that readEvent can
// reject it with its own message instead of "unknown procedure".
const std::set<std::string>& gameProcedures() {
  static const std::set<std::string> names = {
      "setPlayerList", "update3DPositions", "getClientID",   "getPluginVersion",
      "aliveStatus",   "setHeadVector",     "getClientData", "setCurrentRadioList",
      "setCurrentFrequencies", "radioUpdate", "setPushToTalkKey", "setMultiPushToTalkKeyInfo",
      "setMuted",      "muteAll",           "unmuteAll",     "toggleDeaf",
      "resetAll",      "ping",              "joinServerChannel"};
  return names;
}

// The first fault ends reading; it is kept as the one line to show.
struct Fault {
  // The complete message: file, pointer and reason.
  std::string line;
};

// Holds the scenario file's path and checks JSON values one kind at a time. Each check either
// returns the value or throws through fail, so callers need no error returns.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // A path in the scenario, relative to the scenario file's folder.
  std::string besideFile(const std::string& path) const {
    std::filesystem::path given(path);
    // Relative paths resolve against the folder of the scenario file, not the working directory.
    return given.is_absolute() ? path : (std::filesystem::path(file_).parent_path() / given).string();
  }

  [[noreturn]] void fail(const std::string& pointer, const std::string& what) const {
    // The empty pointer is the root object and shows as "/".
    throw Fault{file_ + ": " + (pointer.empty() ? "/" : pointer) + ": " + what};
  }

  const json& member(const json& object, const std::string& pointer, const char* key) const {
    auto found = object.find(key);
    if (found == object.end()) fail(pointer, std::string("missing \"") + key + "\"");
    return *found;
  }

  double number(const json& value, const std::string& pointer) const {
    if (!value.is_number()) fail(pointer, "not a number");
    double number = value.get<double>();
    if (!std::isfinite(number)) fail(pointer, "not a finite number");
    return number;
  }

  double time(const json& value, const std::string& pointer) const {
    double t = number(value, pointer);
    if (t < 0) fail(pointer, "a time before 0");
    return t;
  }

  int integer(const json& value, const std::string& pointer, long low, long high) const {
    // Only JSON integers pass, so 8.0 is refused. The bounds are inclusive: a clientId of 65534
    // passes its range, and 65535 fails.
    if (!value.is_number_integer()) fail(pointer, "not an integer");
    long number = value.get<long>();
    if (number < low || number > high) {
      fail(pointer, "out of range " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(number);
  }

  std::string text(const json& value, const std::string& pointer) const {
    if (!value.is_string()) fail(pointer, "not a text");
    return value.get<std::string>();
  }

  bool flag(const json& value, const std::string& pointer) const {
    if (!value.is_boolean()) fail(pointer, "not true or false");
    return value.get<bool>();
  }

  Vec3 vector(const json& value, const std::string& pointer) const {
    if (!value.is_array() || value.size() != 3) fail(pointer, "not a position [x, y, z]");
    return {number(value[0], pointer + "/0"), number(value[1], pointer + "/1"), number(value[2], pointer + "/2")};
  }

  int key(const json& value, const std::string& pointer) const {
    std::string name = text(value, pointer);
    int code = keyCode(name);
    if (code < 0) fail(pointer, "unknown key \"" + name + "\"");
    return code;
  }

  const json& array(const json& object, const std::string& pointer, const char* key) const {
    const json& value = member(object, pointer, key);
    if (!value.is_array()) fail(pointer + "/" + key, "not a list");
    return value;
  }

  void onlyKeys(const json& object, const std::string& pointer, std::initializer_list<const char*> keys) const {
    // Checks that the value is an object as well, so callers can use find and contains on it
    // afterwards. A misspelt field fails instead of being ignored.
    if (!object.is_object()) fail(pointer, "not an object");
    for (const auto& [name, value] : object.items()) {
      if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return name == key; })) {
        fail(pointer + "/" + name, "unknown field \"" + name + "\"");
      }
    }
  }

 private:
  std::string file_;
};

int readApi(const Reader& reader, const json& value, const std::string& pointer) {
  // The range check first catches non-integers and far-off values with the general message; the
  // second check leaves only the two interfaces.
  const int api = reader.integer(value, pointer, 8, 26);
  if (api != 8 && api != 26) reader.fail(pointer, "the plugin interface is 8 or 26, not " + std::to_string(api));
  return api;
}

User readUser(const Reader& reader, const json& value, const std::string& at) {
  reader.onlyKeys(value, at,
                  {"name", "clientId", "nickname", "api", "position", "track", "radios", "pushToTalkKey", "says", "voice"});
  User user;
  user.name = reader.text(reader.member(value, at, "name"), at + "/name");
  // The report joins the name with "/vesk.log" and "/game.txt" in its links, and uses it as a
  // section id.
  if (user.name.empty() || user.name.find_first_of(" /,") != std::string::npos) {
    reader.fail(at + "/name", "a name must be a non-empty word without blanks, commas or slashes");
  }
  // The range keeps the id within std::uint16_t, so the cast cannot wrap.
  user.clientId = static_cast<std::uint16_t>(reader.integer(reader.member(value, at, "clientId"), at + "/clientId", 1, 65534));
  user.nickname = value.contains("nickname") ? reader.text(value["nickname"], at + "/nickname") : user.name;
  if (value.contains("api")) user.api = readApi(reader, value["api"], at + "/api");
  user.says = value.contains("says") ? reader.text(value["says"], at + "/says")
                                     : "This is " + user.nickname + ", radio check, how do you read me, over.";
  if (value.contains("voice")) {
    // The voice file is resolved beside the scenario file and must exist now, so a bad path fails
    // while reading.
    user.voiceFile = reader.besideFile(reader.text(value["voice"], at + "/voice"));
    if (!std::filesystem::is_regular_file(user.voiceFile)) reader.fail(at + "/voice", "no such file " + user.voiceFile);
  }
  if (value.contains("position") && value.contains("track")) reader.fail(at, "both \"position\" and \"track\"");
  if (value.contains("position")) {
    user.track.push_back({0, reader.vector(value["position"], at + "/position")});
  } else if (value.contains("track")) {
    const json& track = reader.array(value, at, "track");
    if (track.empty()) reader.fail(at + "/track", "an empty track");
    for (std::size_t i = 0; i < track.size(); ++i) {
      std::string point = at + "/track/" + std::to_string(i);
      reader.onlyKeys(track[i], point, {"at", "position"});
      TrackPoint p{reader.time(reader.member(track[i], point, "at"), point + "/at"),
                   reader.vector(reader.member(track[i], point, "position"), point + "/position")};
      // Times must strictly increase, which also keeps User::positionAt from dividing by zero.
      if (!user.track.empty() && p.at <= user.track.back().at) {
        reader.fail(point + "/at", "time goes backwards (" + std::to_string(p.at) + " after " +
                                       std::to_string(user.track.back().at) + ")");
      }
      user.track.push_back(p);
    }
  } else {
    // Without position or track, the user stands at the origin for the whole run, so every read
    // user has at least one track point.
    user.track.push_back({0, {}});
  }
  if (value.contains("radios")) {
    const json& radios = reader.array(value, at, "radios");
    for (std::size_t i = 0; i < radios.size(); ++i) {
      std::string place = at + "/radios/" + std::to_string(i);
      reader.onlyKeys(radios[i], place, {"id", "frequency", "code", "value", "key"});
      Radio radio;
      radio.id = reader.text(reader.member(radios[i], place, "id"), place + "/id");
      if (radio.id.size() < 5 || radio.id.find(',') != std::string::npos || radio.id == "any") {
        // The plugin plays no squawk for shorter identifiers.
        reader.fail(place + "/id", "a radio id must have at least 5 characters and no comma");
      }
      radio.frequency = reader.integer(reader.member(radios[i], place, "frequency"), place + "/frequency", 1, 2147483647);
      if (radios[i].contains("code")) radio.code = reader.integer(radios[i]["code"], place + "/code", 1, 2147483647);
      if (radios[i].contains("value")) radio.value = reader.number(radios[i]["value"], place + "/value");
      if (radios[i].contains("key")) radio.key = reader.key(radios[i]["key"], place + "/key");
      // Ids must be unique within the user, since speak events find a radio by its id.
      for (const Radio& other : user.radios) {
        if (other.id == radio.id) reader.fail(place + "/id", "a second radio \"" + radio.id + "\"");
      }
      user.radios.push_back(radio);
    }
  }
  if (value.contains("pushToTalkKey")) user.pushToTalkKey = reader.key(value["pushToTalkKey"], at + "/pushToTalkKey");
  return user;
}

int userNamed(const Reader& reader, const Scenario& scenario, const json& value, const std::string& pointer) {
  std::string name = reader.text(value, pointer);
  int index = scenario.userIndex(name);
  if (index < 0) reader.fail(pointer, "unknown user \"" + name + "\"");
  return index;
}

std::optional<Vec3> optionalVector(const Reader& reader, const json& object, const std::string& at, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  return reader.vector(object[key], at + "/" + key);
}

std::optional<double> optionalNumber(const Reader& reader, const json& object, const std::string& at, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  return reader.number(object[key], at + "/" + key);
}

// One entry of "events" becomes one or two events (speaking has a start
// and a stop).
void readEvent(const Reader& reader, Scenario& scenario, const json& value, const std::string& at,
               std::vector<Event>* out) {
  reader.onlyKeys(value, at,
                  {"at", "user", "game", "parameters", "keyDown", "keyUp", "speak", "until", "alive", "deaf",
                   "speaker", "direct", "radio"});
  Event event;
  // where keeps the entry's JSON pointer, which both halves of a speak entry share.
  event.where = at;
  event.at = reader.time(reader.member(value, at, "at"), at + "/at");
  event.user = userNamed(reader, scenario, reader.member(value, at, "user"), at + "/user");
  const User& user = scenario.users[static_cast<std::size_t>(event.user)];
  int actions = 0;
  // Counting the action keys enforces exactly one. until, parameters, direct and radio are
  // modifiers and are not counted.
  for (const char* key : {"game", "keyDown", "keyUp", "speak", "alive", "deaf", "speaker"}) actions += value.contains(key);
  if (actions != 1) {
    reader.fail(at, "an event needs exactly one of \"game\", \"keyDown\", \"keyUp\", \"speak\", \"alive\", \"deaf\", \"speaker\"");
  }
  if (value.contains("game")) {
    event.kind = EventKind::Game;
    event.procedure = reader.text(value["game"], at + "/game");
    if (!gameProcedures().count(event.procedure)) reader.fail(at + "/game", "unknown procedure \"" + event.procedure + "\"");
    if (event.procedure == "joinServerChannel") {
      reader.fail(at + "/game", "joinServerChannel is not simulated: every user stays in the server's one channel");
    }
    if (value.contains("parameters")) {
      const json& parameters = reader.array(value, at, "parameters");
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        std::string place = at + "/parameters/" + std::to_string(i);
        // A number is kept as its JSON text, so 3 becomes "3" and 0.5 becomes "0.5".
        std::string text = parameters[i].is_number() ? parameters[i].dump() : reader.text(parameters[i], place);
        if (text.find(',') != std::string::npos) reader.fail(place, "a parameter cannot hold a comma");
        event.parameters.push_back(text);
      }
    }
    out->push_back(event);
  } else if (value.contains("keyDown") || value.contains("keyUp")) {
    bool down = value.contains("keyDown");
    const char* key = down ? "keyDown" : "keyUp";
    event.kind = down ? EventKind::KeyDown : EventKind::KeyUp;
    event.key = reader.key(value[key], at + "/" + key);
    out->push_back(event);
  } else if (value.contains("speak")) {
    std::string over = reader.text(value["speak"], at + "/speak");
    // "direct" leaves event.radio at its default. Any other text must be one of the user's radio
    // ids, and that radio must have a key.
    if (over != "direct") {
      for (std::size_t i = 0; i < user.radios.size(); ++i) {
        if (user.radios[i].id == over) event.radio = static_cast<int>(i);
      }
      if (event.radio < 0) reader.fail(at + "/speak", "user \"" + user.name + "\" has no radio \"" + over + "\"");
      if (user.radios[static_cast<std::size_t>(event.radio)].key < 0) {
        reader.fail(at + "/speak", "radio \"" + over + "\" has no key to press");
      }
    }
    double until = reader.time(reader.member(value, at, "until"), at + "/until");
    if (until <= event.at) reader.fail(at + "/until", "time goes backwards (until " + std::to_string(until) + ")");
    // The same Event is pushed twice, first as SpeakStart at at and then as SpeakStop at until, so
    // both carry the same user, radio and where. spurtsOf in the report pairs them by user and
    // radio.
    event.kind = EventKind::SpeakStart;
    out->push_back(event);
    event.kind = EventKind::SpeakStop;
    event.at = until;
    out->push_back(event);
  } else if (value.contains("alive") || value.contains("deaf")) {
    bool alive = value.contains("alive");
    event.kind = alive ? EventKind::Alive : EventKind::Deaf;
    event.flag = reader.flag(value[alive ? "alive" : "deaf"], at + (alive ? "/alive" : "/deaf"));
    out->push_back(event);
  } else {
    event.kind = EventKind::Override;
    event.speaker = userNamed(reader, scenario, value["speaker"], at + "/speaker");
    if (event.speaker == event.user) reader.fail(at + "/speaker", "a user does not hear itself");
    // Fields not given stay empty optionals. At least one of direct and radio must be present,
    // though either may be an empty object.
    if (value.contains("direct")) {
      std::string place = at + "/direct";
      reader.onlyKeys(value["direct"], place, {"position", "volume"});
      event.values.position = optionalVector(reader, value["direct"], place, "position");
      event.values.directVolume = optionalNumber(reader, value["direct"], place, "volume");
    }
    if (value.contains("radio")) {
      std::string place = at + "/radio";
      reader.onlyKeys(value["radio"], place, {"position", "signal", "volume"});
      event.values.radioPosition = optionalVector(reader, value["radio"], place, "position");
      event.values.signal = optionalNumber(reader, value["radio"], place, "signal");
      event.values.radioVolume = optionalNumber(reader, value["radio"], place, "volume");
    }
    if (!value.contains("direct") && !value.contains("radio")) reader.fail(at, "\"speaker\" needs \"direct\" or \"radio\"");
    out->push_back(event);
  }
}

Heard readHeard(const Reader& reader, const json& value, const std::string& pointer) {
  std::string text = reader.text(value, pointer);
  if (text == "direct") return Heard::Direct;
  if (text == "radio") return Heard::Radio;
  if (text == "none") return Heard::None;
  // fail does not return, so no value is needed after it.
  reader.fail(pointer, "\"" + text + "\" is not direct, radio or none");
}

Scenario readScenario(const Reader& reader, const json& root, const std::string& path) {
  reader.onlyKeys(root, "", {"name", "api", "duration", "tick", "model", "users", "events", "expect"});
  Scenario scenario;
  scenario.file = path;
  // Without a name, the file's stem is used, so "scenarios/patrol.json" gives "patrol".
  scenario.name = root.contains("name") ? reader.text(root["name"], "/name")
                                        : std::filesystem::path(path).stem().string();
  if (scenario.name.empty() || scenario.name.find('/') != std::string::npos) reader.fail("/name", "not a folder name");
  if (root.contains("api")) scenario.api = readApi(reader, root["api"], "/api");
  if (root.contains("tick")) {
    scenario.tick = reader.number(root["tick"], "/tick");
    // The tick is in seconds, from one millisecond to one second inclusive.
    if (scenario.tick < 0.001 || scenario.tick > 1.0) reader.fail("/tick", "out of range 0.001 to 1.0");
  }
  if (root.contains("model")) {
    reader.onlyKeys(root["model"], "/model", {"voiceRange", "radioRange"});
    if (root["model"].contains("voiceRange")) scenario.model.voiceRange = reader.number(root["model"]["voiceRange"], "/model/voiceRange");
    if (root["model"].contains("radioRange")) scenario.model.radioRange = reader.number(root["model"]["radioRange"], "/model/radioRange");
    // radioRange must be above 0, whether given or left at its default, whenever a model is
    // present.
    if (scenario.model.radioRange <= 0) reader.fail("/model/radioRange", "not above 0");
  }

  // Users are read before events and expectations, because those look users up by name through
  // userNamed.
  const json& users = reader.array(root, "", "users");
  if (users.empty()) reader.fail("/users", "no users");
  std::set<int> ids;
  // Names and client ids must be unique across users; ids tracks the ids seen so far.
  for (std::size_t i = 0; i < users.size(); ++i) {
    std::string at = "/users/" + std::to_string(i);
    User user = readUser(reader, users[i], at);
    if (scenario.userIndex(user.name) >= 0) reader.fail(at + "/name", "a second user \"" + user.name + "\"");
    if (!ids.insert(user.clientId).second) reader.fail(at + "/clientId", "a second user with client id " + std::to_string(user.clientId));
    scenario.users.push_back(std::move(user));
  }

  if (root.contains("events")) {
    const json& events = reader.array(root, "", "events");
    double last = 0;
    std::vector<Event> read;
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::string at = "/events/" + std::to_string(i);
      std::size_t before = read.size();
      readEvent(reader, scenario, events[i], at, &read);
      // Each entry is checked by its first event, that is, its start time, against the previous
      // entry's start. The stop of a speak entry is not part of this order.
      if (read[before].at < last) {
        reader.fail(at + "/at", "time goes backwards (" + std::to_string(read[before].at) + " after " + std::to_string(last) + ")");
      }
      last = read[before].at;
    }
    // Speaking ends later than it starts: its stop takes its place in time.
    std::stable_sort(read.begin(), read.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    // After the stable sort, events with equal times keep their file order.
    scenario.events = std::move(read);
  }

  if (root.contains("expect")) {
    const json& expect = reader.array(root, "", "expect");
    for (std::size_t i = 0; i < expect.size(); ++i) {
      std::string at = "/expect/" + std::to_string(i);
      reader.onlyKeys(expect[i], at, {"at", "listener", "speaker", "hears", "user", "received"});
      Expectation expectation;
      expectation.where = at;
      expectation.at = reader.time(reader.member(expect[i], at, "at"), at + "/at");
      if (expect[i].contains("received")) {
        expectation.kind = ExpectationKind::Received;
        expectation.listener = userNamed(reader, scenario, reader.member(expect[i], at, "user"), at + "/user");
        expectation.text = reader.text(expect[i]["received"], at + "/received");
      } else {
        expectation.kind = ExpectationKind::Hears;
        expectation.listener = userNamed(reader, scenario, reader.member(expect[i], at, "listener"), at + "/listener");
        expectation.speaker = userNamed(reader, scenario, reader.member(expect[i], at, "speaker"), at + "/speaker");
        if (expectation.speaker == expectation.listener) reader.fail(at + "/speaker", "a user does not hear itself");
        expectation.heard = readHeard(reader, reader.member(expect[i], at, "hears"), at + "/hears");
      }
      scenario.expectations.push_back(expectation);
    }
  }

  // The duration must cover every event, stops included, and every expectation; without a
  // duration, the run lasts one second past the last of them. For example, a last stop at 12 s and
  // an expectation at 15 s give 16 s, and a given duration of 14 would be refused.
  double end = 0;
  for (const Event& event : scenario.events) end = std::max(end, event.at);
  for (const Expectation& expectation : scenario.expectations) end = std::max(end, expectation.at);
  if (root.contains("duration")) {
    scenario.duration = reader.number(root["duration"], "/duration");
    if (scenario.duration <= 0) reader.fail("/duration", "not above 0");
    if (scenario.duration < end) {
      reader.fail("/duration", "ends at " + std::to_string(scenario.duration) + " before the last event or expectation at " + std::to_string(end));
    }
  } else {
    scenario.duration = end + 1.0;
  }
  return scenario;
}

// Line and column (from 1) of a byte offset.
std::string lineAndColumn(const std::string& text, std::size_t offset) {
  // Offsets past the end of the text are clamped to its end. Columns count bytes, so a multi-byte
  // character adds more than one.
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<Scenario> parseScenario(const std::string& text, const std::string& path, std::string* error) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& fault) {
    // nlohmann's message reads "[json.exception...] parse error at line L,
    // column C: reason"; keep the place and the reason.
    std::string what = fault.what();
    // fault.byte is turned into a 0-based offset for lineAndColumn, with 0 kept at 0. The computed
    // place is used only when the message lacks the expected wording.
    std::string place = lineAndColumn(text, fault.byte > 0 ? fault.byte - 1 : 0);
    std::string reason = what;
    auto at = what.find("parse error at line ");
    auto cut = at == std::string::npos ? std::string::npos : what.find(": ", at);
    if (cut != std::string::npos) {
      // 15 is the length of "parse error at ", so place starts at "line" and runs up to the colon,
      // and reason is what follows ": ".
      place = what.substr(at + 15, cut - at - 15);
      reason = what.substr(cut + 2);
    }
    *error = path + ": " + place + ": bad JSON: " + reason;
    return std::nullopt;
  }
  try {
    // A Fault already carries the finished line. Other library exceptions, such as a value of the
    // wrong type, get the path put in front.
    return readScenario(Reader(path), root, path);
  } catch (const Fault& fault) {
    *error = fault.line;
  } catch (const json::exception& fault) {
    *error = path + ": " + fault.what();
  }
  return std::nullopt;
}

std::optional<Scenario> loadScenario(const std::string& path, std::string* error) {
  std::error_code ignored;
  // A folder is caught first, for a clearer message than a failed read. The error_code form keeps
  // a failing check from throwing.
  if (std::filesystem::is_directory(path, ignored)) {
    *error = path + ": is a folder; give the scenario's JSON file (scenarios/ has some)";
    return std::nullopt;
  }
  // Binary mode keeps the bytes unchanged, so the byte offsets in JSON errors match the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseScenario(text.str(), path, error);
}

}  // namespace vesk::multisim
