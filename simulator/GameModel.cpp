/*
 * Simulates what the game sends each listener. For each pair of users it derives relative
 * position, direct volume and radio signal from the scenario's positions at time t, lets per-pair
 * overrides replace any field, and writes the results as text entries split into messages that fit
 * the link. setAlive removes a user from both the player list and the position messages, and
 * overrides persist until replaced.
 */
#include "simulator/GameModel.h"

#include <algorithm>
#include <charconv>

namespace vesk::multisim {

namespace {

// Room for the procedure name and the zero byte within the link's 10240 bytes.
constexpr std::size_t kMaxParameterBytes = 10000;

}  // namespace

std::string gameNumber(double value) {
  // As "%f" writes it, without the cost of a format string: the crowd's
  // games write some 600 000 numbers per scenario second.
  char text[64];
  // Fixed notation with six decimals: -2.25 gives "-2.250000".
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, written.ptr);
}

// Every user starts alive and positioned. overrides_ holds one entry per ordered listener-speaker
// pair in listener rows, so 3 users give 9 entries.
GameModel::GameModel(const Scenario& scenario)
    : scenario_(scenario),
      alive_(scenario.users.size(), true),
      positioned_(scenario.users.size(), true),
      overrides_(scenario.users.size() * scenario.users.size()) {}

// Only the fields set in values replace kept ones, so a later position override leaves an earlier
// signal override in force; nothing here clears a field.
void GameModel::override(int listener, int speaker, const Override& values) {
  Override& kept = overrides_[static_cast<std::size_t>(listener) * scenario_.users.size() + static_cast<std::size_t>(speaker)];
  if (values.position) kept.position = values.position;
  if (values.directVolume) kept.directVolume = values.directVolume;
  if (values.radioPosition) kept.radioPosition = values.radioPosition;
  if (values.signal) kept.signal = values.signal;
  if (values.radioVolume) kept.radioVolume = values.radioVolume;
}

void GameModel::setAlive(int user, bool alive) {
  alive_[static_cast<std::size_t>(user)] = alive;
  // Dying also drops the position, and coming back alive restores both.
  positioned_[static_cast<std::size_t>(user)] = alive;
}

Hearing GameModel::hearing(int listener, int speaker, double t) const {
  const User& l = scenario_.users[static_cast<std::size_t>(listener)];
  const User& s = scenario_.users[static_cast<std::size_t>(speaker)];
  Vec3 from = l.positionAt(t);
  Vec3 to = s.positionAt(t);
  Hearing hearing;
  hearing.position = {to.x - from.x, to.y - from.y, to.z - from.z};
  double apart = distance(from, to);
  // Direct volume is all or nothing at voiceRange. The signal falls linearly with distance: with
  // radioRange 1000, users 250 apart get 0.75, and from 1000 on they get 0.
  hearing.directVolume = apart <= scenario_.model.voiceRange ? 1.0 : 0.0;
  hearing.signal = std::max(0.0, 1.0 - apart / scenario_.model.radioRange);
  const Override& given = overrides_[static_cast<std::size_t>(listener) * scenario_.users.size() + static_cast<std::size_t>(speaker)];
  // Overrides are applied last, so they win over the computed values.
  if (given.position) hearing.position = *given.position;
  if (given.directVolume) hearing.directVolume = *given.directVolume;
  if (given.radioPosition) hearing.radioPosition = *given.radioPosition;
  if (given.signal) hearing.signal = *given.signal;
  if (given.radioVolume) hearing.radioVolume = *given.radioVolume;
  return hearing;
}

std::vector<std::string> GameModel::playerList(int listener) const {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < scenario_.users.size(); ++i) {
    if (static_cast<int>(i) != listener && alive_[i]) ids.push_back(std::to_string(scenario_.users[i].clientId));
  }
  return ids;
}

std::vector<std::vector<std::string>> GameModel::positionMessages(int listener, double t) const {
  std::vector<std::vector<std::string>> messages;
  std::vector<std::string> current;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < scenario_.users.size(); ++i) {
    if (static_cast<int>(i) == listener || !alive_[i] || !positioned_[i]) continue;
    Hearing h = hearing(listener, static_cast<int>(i), t);
    std::string id = std::to_string(scenario_.users[i].clientId);
    // The game's axis order: east, north, up (the plugin swaps the last two).
    std::vector<std::string> entries = {
        id, "0", gameNumber(h.position.x), gameNumber(h.position.y), gameNumber(h.position.z),
        gameNumber(h.directVolume), "0",
        id, "1", gameNumber(h.radioPosition.x), gameNumber(h.radioPosition.y), gameNumber(h.radioPosition.z),
        gameNumber(h.signal), gameNumber(h.radioVolume), "0"};
    std::size_t size = 0;
    // Each entry counts one byte beyond its text.
    for (const std::string& entry : entries) size += entry.size() + 1;
    // A user's entries are never split across messages: a message that would overflow is closed
    // first. A first user whose entries alone exceed the limit still gets a message of his own.
    if (bytes + size > kMaxParameterBytes && !current.empty()) {
      messages.push_back(std::move(current));
      current.clear();
      bytes = 0;
    }
    current.insert(current.end(), entries.begin(), entries.end());
    bytes += size;
  }
  if (!current.empty()) messages.push_back(std::move(current));
  return messages;
}

}  // namespace vesk::multisim
