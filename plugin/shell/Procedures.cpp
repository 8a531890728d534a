#include "plugin/shell/Procedures.h"

#include "plugin/gamelink/KeepAlive.h"
#include "plugin/players/ServerProcedures.h"

namespace vesk {

// Every procedure the plugin knows, in registration order. The first
// nineteen come from the game over the pipe; the last four are the
// client-exchange commands that other users' plugins send. An entry without
// handler is known but does nothing yet.
void registerProcedures(ProcedureRegistry& registry) {
  const ProcedureEntry procedures[] = {
      {"update3DPositions", nullptr},
      {"getClientID", nullptr},
      {"setPlayerList", nullptr},
      {"setMuted", nullptr},
      {"ping", &rpc_ping},
      {"unmuteAll", nullptr},
      {"muteAll", nullptr},
      {"resetAll", nullptr},
      {"setPushToTalkKey", nullptr},
      {"radioUpdate", nullptr},
      {"getClientData", nullptr},
      {"joinServerChannel", nullptr},
      {"aliveStatus", nullptr},
      {"toggleDeaf", nullptr},
      {"getPluginVersion", &rpc_getPluginVersion},
      {"setCurrentFrequencies", nullptr},
      {"setHeadVector", nullptr},
      {"setCurrentRadioList", nullptr},
      {"setMultiPushToTalkKeyInfo", nullptr},
      {"tsTalkingUpdate", nullptr},
      {"tsRadioUpdate", nullptr},
      {"tsAliveUpdate", nullptr},
      {"tsVersion", nullptr},
  };
  for (const ProcedureEntry& procedure : procedures) {
    registry.addProcedure(std::make_unique<ProcedureEntry>(procedure));
  }
}

}  // namespace vesk
