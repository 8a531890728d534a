/*
 * Carries out the game's procedures about who is present and where. The player list and 3D
 * positions write into the registry's records, under the registry lock and then each record's own
 * lock. Head vector and alive status go to the local record, and the client id is answered on the
 * server.
 */
#include "plugin/players/PlayerProcedures.h"

#include <cstdio>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"

namespace vesk {

namespace {

constexpr int kDirectSpeech = 0;
constexpr int kRadio = 1;
// An entry's fixed part: id, kind, three coordinates and one value.
constexpr std::size_t kEntryHead = 6;

// One entry of update3DPositions, as read from the message.
struct PositionEntry {
  ClientId id;
  int kind;
  float a, b, c;
  float value;        // direct volume, or signal strength
  float radioVolume;  // radio entries only
  int hold;
};

}  // namespace

int rpc_setPlayerList(MessageServer*, Message* message) {
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  // Parameters are read until the first null one.
  for (unsigned i = 0; const char* parameter = message->getParameter(i); ++i) {
    int id = parameterInt(parameter);
    // Non-positive ids are skipped, and the rest keep their low 16 bits, so 65537 becomes 1.
    if (id > 0) registry.addOrMark(static_cast<ClientId>(id & 0xFFFF));
  }
  registry.removeUnmarked();
  return 1;
}

int rpc_update3DPositions(MessageServer*, Message* message) {
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  const std::size_t count = message->getParameterCount();
  std::size_t i = 0;
  // A tail shorter than the fixed part ends the loop quietly. With 15 parameters, a direct entry
  // (6 plus hold) and a radio entry (6 plus radio volume and hold) fill it exactly.
  while (i < count && i + kEntryHead <= count) {
    auto at = [&](std::size_t offset) { return message->getParameter(static_cast<unsigned>(i + offset)); };
    PositionEntry entry{parameterClientId(at(0)), parameterInt(at(1)), parameterFloat(at(2)), parameterFloat(at(3)),
                        parameterFloat(at(4)), parameterFloat(at(5)), 0.0f, 0};
    std::size_t next = kEntryHead;
    // Any kind other than direct speech carries a radio volume, so an unknown kind is still
    // stepped over whole.
    if (entry.kind != kDirectSpeech) {
      if (!at(next)) return refuseMissingParameter();
      entry.radioVolume = parameterFloat(at(next++));
    }
    if (!at(next)) return refuseMissingParameter();
    entry.hold = parameterInt(at(next++));
    // Advanced before the lookup, so an entry for an unknown client is skipped without losing the
    // place.
    i += next;

    Player* player = registry.find(entry.id);
    if (!player) {
      log("ASSERT - Attempted to update 3d-pos on player *NOT* updated via setPlayerList");
      continue;
    }
    std::lock_guard<Player> playerGuard(*player);
    if (entry.kind == kRadio) {
      player->signalStrength = entry.value;
      player->radioVolume = entry.radioVolume;
      // The game's axes (x, y ahead, z up) become the record's engine axes (x, up, ahead).
      player->setRadioPosition(entry.a, entry.c, entry.b);
      // A nonzero hold stores the values without re-deciding the voice, and a radio entry
      // re-decides only a transmitting speaker.
      if (player->talking && entry.hold == 0 && player->isTransmitting()) player->updateSpeaker();
    } else if (entry.kind == kDirectSpeech) {
      player->directVolume = entry.value;
      player->setPosition(entry.a, entry.c, entry.b);
      if (player->talking && entry.hold == 0) player->updateSpeaker();
    }
  }
  return 1;
}

int rpc_setHeadVector(MessageServer*, Message* message) {
  for (unsigned i = 0; i < 3; ++i) {
    if (!message->getParameter(i)) return refuseMissingParameter();
  }
  Player* local = localPlayer();
  if (!local) return 0;
  std::lock_guard<Player> guard(*local);
  // Stored as the game sent it, without the axis swap that positions get.
  local->headVector = {parameterFloat(message->getParameter(0)), parameterFloat(message->getParameter(1)),
                       parameterFloat(message->getParameter(2))};
  return 1;
}

int rpc_aliveStatus(MessageServer*, Message* message) {
  const char* alive = message->getParameter(0);
  if (!alive) return refuseMissingParameter();
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  Player& local = *manager->getLocalPlayer();
  std::lock_guard<Player> guard(local);
  // sendAliveUpdate reads the local record, so it runs under that record's lock, as the manager
  // requires.
  local.alive = parameterInt(alive);
  manager->sendAliveUpdate();
  return 1;
}

int rpc_getClientID(MessageServer* server, Message*) {
  if (!server) return 0;
  ClientId id = 0;
  // When the host cannot tell the id, the answer is 0.
  if (voiceClient().ownClientId(voiceClient().currentConnection(), &id) != 0) id = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d", id);
  auto answer = Message::createNewMessage("handleGetClientID", {text});
  if (!answer) return 0;
  server->sendMessage(answer.release());
  return 1;
}

// Accepts any message that has a first parameter and does nothing with it.
int rpc_getClientData(MessageServer*, Message* message) { return message->getParameter(0) ? 1 : 0; }

}  // namespace vesk
