#pragma once

// The game's procedures that decide whom the local user hears at all (the
// voice client's local mute), deafen the local user's radio, and reset what
// the game has set. They run on the game link's listen thread; "resetAll"
// also on the keep-alive watchdog, without server and message. Each returns
// 1 when handled and 0 when refused.

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// "setMuted": pairs of client id and muted (1 mutes, anything else unmutes).
int rpc_setMuted(MessageServer* server, Message* message);
// "muteAll": mutes every client the game declared.
int rpc_muteAll(MessageServer* server, Message* message);
// "unmuteAll": unmutes every client of the local user's channel.
int rpc_unmuteAll(MessageServer* server, Message* message);
// "resetAll": the local user dead, hearing and without transmit radio (told
// to other plugins), every record gone, the channel unmuted and every voice
// of the channel at the origin. Holds the registry lock from the records'
// release to the end. The main push-to-talk key is cleared by the caller's
// procedure table, which knows the push-to-talk manager.
int rpc_resetAll(MessageServer* server, Message* message);
// "toggleDeaf": 1 deafens the local user's radio, anything else ends it.
int rpc_toggleDeaf(MessageServer* server, Message* message);

}  // namespace vesk
