/*
 * Carries out the game's mute procedures through the voice client's local mute. Each target list
 * is zero-terminated and goes through muteInVoiceClient, which also tells the speaker output.
 * Client lists come either from the player registry, read under its lock, or from the host's
 * own-channel query, whose memory goes back through freeMemory.
 */
#include "plugin/players/MuteProcedures.h"

#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/SpeakerOutput.h"

namespace vesk {

namespace {

// The clients of the local user's channel, a zero-terminated list the host
// made; null (nothing to release) when the host cannot tell.
ClientId* ownChannelClients(ConnectionHandle connection) {
  // Own id, then its channel, then the channel's clients: any query that returns nonzero ends the
  // chain with null.
  ClientId ownId = 0;
  std::uint64_t channel = 0;
  ClientId* clients = nullptr;
  if (voiceClient().ownClientId(connection, &ownId) != 0) return nullptr;
  if (voiceClient().channelOfClient(connection, ownId, &channel) != 0) return nullptr;
  if (voiceClient().channelClients(connection, channel, &clients) != 0) return nullptr;
  return clients;
}

int unmuteOwnChannel() {
  const ConnectionHandle connection = voiceClient().currentConnection();
  ClientId* clients = ownChannelClients(connection);
  if (!clients) return 0;
  muteInVoiceClient(connection, clients, false);
  voiceClient().freeMemory(clients);
  return 1;
}

}  // namespace

int rpc_setMuted(MessageServer*, Message* message) {
  unsigned i = 0;
  // Pairs are read until a null parameter, so 12,1,40,0 mutes 12 and unmutes 40. An id without its
  // value refuses the message after the earlier pairs have already taken effect.
  while (i < message->getParameterCount() && message->getParameter(i)) {
    const ClientId id = parameterClientId(message->getParameter(i++));
    if (!message->getParameter(i)) {
      log("ERROR - [%s] is not a number!", "(null)");
      return 0;
    }
    const int muted = parameterInt(message->getParameter(i++));
    const ClientId ids[] = {id, 0};
    muteInVoiceClient(voiceClient().currentConnection(), ids, muted == 1);
  }
  return 1;
}

int rpc_muteAll(MessageServer*, Message*) {
  // Ids are gathered under the locks and muted only after both locks are released.
  std::vector<ClientId> ids;
  {
    PlayerRegistry& registry = playerRegistry();
    std::lock_guard<PlayerRegistry> guard(registry);
    for (Player* player : registry.inIdOrder()) {
      std::lock_guard<Player> playerGuard(*player);
      ids.push_back(player->getClientId());
    }
  }
  // The terminator that muteInVoiceClient stops at.
  ids.push_back(0);
  muteInVoiceClient(voiceClient().currentConnection(), ids.data(), true);
  return 1;
}

int rpc_unmuteAll(MessageServer*, Message*) { return unmuteOwnChannel(); }

// The local record is reset and told to the other plugins first, under its own lock, as
// sendRadioUpdate requires.
int rpc_resetAll(MessageServer*, Message*) {
  if (IDataManager* manager = dataManager()) {
    Player& local = *manager->getLocalPlayer();
    std::lock_guard<Player> guard(local);
    local.deaf = 0;
    local.alive = 0;
    local.setRadio(0, 0, nullptr, 0.0f);
    manager->sendRadioUpdate();
  }
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  // Each record's destruction unmutes its client (or mutes it when muteOnRemoval is set) and puts
  // its voice at the origin.
  registry.clear();
  unmuteOwnChannel();

  const ConnectionHandle connection = voiceClient().currentConnection();
  ClientId* clients = ownChannelClients(connection);
  if (!clients) return 0;
  const HostVector origin{0.0f, 0.0f, 0.0f};
  for (const ClientId* client = clients; *client != 0; ++client) {
    voiceClient().setClientVoicePosition(connection, *client, &origin);
  }
  voiceClient().freeMemory(clients);
  return 1;
}

int rpc_toggleDeaf(MessageServer*, Message* message) {
  const int deaf = parameterInt(message->getParameter(0));
  Player* local = localPlayer();
  if (!local) return 0;
  std::lock_guard<Player> guard(*local);
  // Only 1 deafens: 2 and 0 both end it.
  local->deaf = deaf == 1 ? 1 : 0;
  return 1;
}

}  // namespace vesk
