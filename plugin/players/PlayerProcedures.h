#pragma once

// The game's procedures about its players and the local user's character.
// They run on the game link's listen thread, one message at a time; each
// returns 1 when handled and 0 when refused (a missing parameter, logged).

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// "setPlayerList": the clients the game processes, by id; every other
// record goes. Holds the registry lock for the whole list.
int rpc_setPlayerList(MessageServer* server, Message* message);
// "update3DPositions": entries of 7 (direct speech: id, 0, a, b, c, volume,
// hold) or 8 (radio: id, 1, a, b, c, signal, volume, hold) parameters; the
// position is stored as (a, c, b). A talking client is updated at once
// unless hold is set. Holds the registry lock for the whole message.
int rpc_update3DPositions(MessageServer* server, Message* message);
// "setHeadVector": the local user's head direction, three floats.
int rpc_setHeadVector(MessageServer* server, Message* message);
// "aliveStatus": whether the local user's character lives; other users'
// plugins hear it.
int rpc_aliveStatus(MessageServer* server, Message* message);
// "getClientID": answers "handleGetClientID" with the own client id (0 when
// the voice client has none).
int rpc_getClientID(MessageServer* server, Message* message);
// "getClientData": accepted without effect.
int rpc_getClientData(MessageServer* server, Message* message);

}  // namespace vesk
