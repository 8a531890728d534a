#pragma once

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk::test {

// Runs a procedure handler on the text, as the dispatcher would for a
// message from the server (none for plugin commands and the watchdog).
inline int callProcedure(ProcedureHandler handler, const char* text, MessageServer* server = nullptr) {
  Message message(text);
  return handler(server, &message);
}

}  // namespace vesk::test
