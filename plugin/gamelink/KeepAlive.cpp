/*
 * Keeps the process second of the last ping, with 0 meaning disarmed, and lets a watchdog compare
 * it with the clock. The lock is recursive, so a call back into these functions from code that
 * "resetAll" runs on the watchdog's thread does not deadlock.
 */
#include "plugin/gamelink/KeepAlive.h"

#include <chrono>
#include <mutex>

#include "platform/ProcessClock.h"
#include "plugin/core/LogFile.h"

namespace vesk {

namespace {
std::recursive_mutex pingLock;
int gLastPingTime = 0;  // guarded by pingLock
}  // namespace

int rpc_ping(MessageServer*, Message*) {
  std::lock_guard<std::recursive_mutex> guard(pingLock);
  gLastPingTime = platform::processSecond();
  return 1;
}

void disarmKeepAlive() {
  std::lock_guard<std::recursive_mutex> guard(pingLock);
  gLastPingTime = 0;
}

void armKeepAlive() {
  std::lock_guard<std::recursive_mutex> guard(pingLock);
  gLastPingTime = platform::processSecond();
}

int lastPingTime() {
  std::lock_guard<std::recursive_mutex> guard(pingLock);
  return gLastPingTime;
}

bool checkKeepAlive() {
  std::lock_guard<std::recursive_mutex> guard(pingLock);
  // With the last ping at second 100, at second 115 the gap is 15, which is not more than
  // kPingTimeoutSeconds, so nothing happens; at second 116 the reset runs.
  if (gLastPingTime <= 0 || platform::processSecond() - gLastPingTime <= kPingTimeoutSeconds) return false;
  log("No ping within last 15 seconds, performing reset on ALL values");
  if (ProcedureRegistry* registry = procedureRegistry()) {
    if (ProcedureEntry* resetAll = registry->getProcedure("resetAll")) {
      ProcedureRegistry::callProcedure(resetAll, nullptr, nullptr);
    }
  }
  // Disarming makes the reset run once; only a ping or armKeepAlive arms it again.
  gLastPingTime = 0;
  return true;
}

void ResetTimer_Thread(platform::StopSignal& stop) {
  while (!stop.requested()) {
    checkKeepAlive();
    stop.waitFor(std::chrono::milliseconds(2000));
  }
}

}  // namespace vesk
