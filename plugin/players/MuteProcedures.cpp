#include "plugin/players/MuteProcedures.h"

#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"

namespace vesk {

namespace {

// The clients of the local user's channel, a zero-terminated list the host
// made; null (nothing to release) when the host cannot tell.
ClientId* ownChannelClients(ConnectionHandle connection) {
  ClientId ownId = 0;
  std::uint64_t channel = 0;
  ClientId* clients = nullptr;
  if (host.getOwnClientId(connection, &ownId) != 0) return nullptr;
  if (host.getChannelOfClient(connection, ownId, &channel) != 0) return nullptr;
  if (host.getChannelClients(connection, channel, &clients) != 0) return nullptr;
  return clients;
}

int unmuteOwnChannel() {
  const ConnectionHandle connection = host.getCurrentConnection();
  ClientId* clients = ownChannelClients(connection);
  if (!clients) return 0;
  host.unmuteClients(connection, clients, nullptr);
  host.freeMemory(clients);
  return 1;
}

}  // namespace

int rpc_setMuted(MessageServer*, Message* message) {
  unsigned i = 0;
  while (i < message->getParameterCount() && message->getParameter(i)) {
    const ClientId id = parameterClientId(message->getParameter(i++));
    if (!message->getParameter(i)) {
      log("ERROR - [%s] is not a number!", "(null)");
      return 0;
    }
    const int muted = parameterInt(message->getParameter(i++));
    const ClientId ids[] = {id, 0};
    if (muted == 1) {
      host.muteClients(host.getCurrentConnection(), ids, nullptr);
    } else {
      host.unmuteClients(host.getCurrentConnection(), ids, nullptr);
    }
  }
  return 1;
}

int rpc_muteAll(MessageServer*, Message*) {
  std::vector<ClientId> ids;
  {
    PlayerRegistry& registry = playerRegistry();
    std::lock_guard<PlayerRegistry> guard(registry);
    for (Player* player : registry.inIdOrder()) {
      std::lock_guard<Player> playerGuard(*player);
      ids.push_back(player->getClientId());
    }
  }
  ids.push_back(0);
  host.muteClients(host.getCurrentConnection(), ids.data(), nullptr);
  return 1;
}

int rpc_unmuteAll(MessageServer*, Message*) { return unmuteOwnChannel(); }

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
  registry.clear();
  unmuteOwnChannel();

  const ConnectionHandle connection = host.getCurrentConnection();
  ClientId* clients = ownChannelClients(connection);
  if (!clients) return 0;
  const HostVector origin{0.0f, 0.0f, 0.0f};
  for (const ClientId* client = clients; *client != 0; ++client) {
    host.setClient3DPosition(connection, *client, &origin, nullptr);
  }
  host.freeMemory(clients);
  return 1;
}

int rpc_toggleDeaf(MessageServer*, Message* message) {
  const int deaf = parameterInt(message->getParameter(0));
  Player* local = localPlayer();
  if (!local) return 0;
  std::lock_guard<Player> guard(*local);
  local->deaf = deaf == 1 ? 1 : 0;
  return 1;
}

}  // namespace vesk
