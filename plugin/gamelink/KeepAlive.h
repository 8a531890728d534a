#pragma once

// The game link's keep-alive: the game sends "ping"; when more than 15
// seconds pass without one after a game was seen, the watchdog runs
// "resetAll" once. lastPingTime (0 = no game seen, watchdog disarmed) is
// guarded by pingLock, which comes before every other lock: the watchdog
// runs "resetAll" while holding it.

#include "platform/StopSignal.h"
#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

constexpr int kPingTimeoutSeconds = 15;

// "ping": re-arms the watchdog; answers nothing.
int rpc_ping(MessageServer* server, Message* message);

// The listen thread disarms the watchdog when it starts and arms it when a
// game client connects.
void disarmKeepAlive();
void armKeepAlive();
int lastPingTime();

// One watchdog pass: runs "resetAll" and disarms when the game has been
// silent too long. Returns true when it reset.
bool checkKeepAlive();

// The watchdog thread of one pipe server: a pass every 2 seconds until stop.
void ResetTimer_Thread(platform::StopSignal& stop);

}  // namespace vesk
