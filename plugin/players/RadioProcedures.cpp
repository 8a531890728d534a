/*
 * Carries out the game's radio procedures against the local player record. setCurrentFrequencies
 * stores the received list under the local record's lock and then re-decides the talking speakers.
 * setCurrentRadioList rebuilds the radio list from groups of four parameters. radioUpdate sets one
 * radio and has the data manager tell other users' plugins.
 */
#include "plugin/players/RadioProcedures.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"

namespace vesk {

namespace {

// Compares the lists as sets, ignoring order and repeats: {1,2,2} and {2,1} match, while {1,2} and
// {1} do not.
bool sameSet(const std::vector<int>& first, const std::vector<int>& second) {
  auto inSecond = [&](int value) { return std::find(second.begin(), second.end(), value) != second.end(); };
  auto inFirst = [&](int value) { return std::find(first.begin(), first.end(), value) != first.end(); };
  return std::all_of(first.begin(), first.end(), inSecond) && std::all_of(second.begin(), second.end(), inFirst);
}

}  // namespace

int rpc_setCurrentFrequencies(MessageServer*, Message* message) {
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  {
    Player& local = *manager->getLocalPlayer();
    std::lock_guard<Player> guard(local);
    // Checked under the local record's lock, so the id read belongs to the same moment as the
    // frequencies it guards.
    if (manager->getOwnClientId() == 0) return 1;  // not connected
    std::vector<int> received;
    for (unsigned i = 0; i < message->getParameterCount(); ++i) received.push_back(parameterInt(message->getParameter(i)));
    // The stored list must hold what the local radios receive: a list that
    // drops a frequency replaces it too.
    if (received.empty() || sameSet(received, local.frequencies)) return 1;
    local.frequencies = std::move(received);
  }
  // Taken only after the local record's lock is dropped at the brace above, since no thread takes
  // the registry's lock while holding the local record's.
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  for (Player* player : registry.inIdOrder()) {
    std::lock_guard<Player> playerGuard(*player);
    // Only a speaker now sounding over the radio can change hearing with the local frequencies;
    // direct speech is left as it is.
    if (player->talking && player->isTransmitting()) player->updateSpeaker();
  }
  return 1;
}

int rpc_setCurrentRadioList(MessageServer*, Message* message) {
  Player* local = localPlayer();
  if (!local) return 0;
  std::lock_guard<Player> guard(*local);
  local->radios.clear();
  // The list was cleared first, so a refusal partway leaves only the groups read before it.
  for (unsigned i = 0; i < message->getParameterCount(); i += 4) {
    ClientState radio;
    radio.frequency = parameterInt(message->getParameter(i));
    if (!message->getParameter(i + 1)) return refuseMissingParameter();
    radio.radioCode = parameterInt(message->getParameter(i + 1));
    // A zero frequency or code ends the list without refusing; a missing radio id leaves the
    // default.
    if (radio.frequency == 0 || radio.radioCode == 0) break;
    if (const char* id = message->getParameter(i + 2)) radio.radioId = id;
    if (!message->getParameter(i + 3)) return refuseMissingParameter();
    radio.radioValue = parameterFloat(message->getParameter(i + 3));
    local->radios.push_back(std::move(radio));
  }
  return 1;
}

int rpc_radioUpdate(MessageServer*, Message* message) {
  if (message->getParameterCount() < 4) return 0;
  const int frequency = parameterInt(message->getParameter(0));
  const int radioCode = parameterInt(message->getParameter(1));
  const char* radioId = message->getParameter(2);
  const float radioValue = parameterFloat(message->getParameter(3));
  // Returns 1 before the data manager is looked up, so such a message is handled even without one.
  if (!radioId || *radioId == '\0' || std::strcmp(radioId, "any") == 0) return 1;
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  Player& local = *manager->getLocalPlayer();
  std::lock_guard<Player> guard(local);
  local.setRadio(frequency, radioCode, radioId, radioValue);
  manager->sendRadioUpdate();
  return 1;
}

}  // namespace vesk
