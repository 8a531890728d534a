#include "plugin/shell/Procedures.h"

#include "plugin/exchange/InboundCommands.h"
#include "plugin/gamelink/KeepAlive.h"
#include "plugin/players/PlayerProcedures.h"
#include "plugin/players/RadioProcedures.h"
#include "plugin/players/ServerProcedures.h"

namespace vesk {

// Every procedure the plugin knows, in registration order. The first
// nineteen come from the game over the pipe; the last four are the
// client-exchange commands that other users' plugins send. An entry without
// handler is known but does nothing yet.
void registerProcedures(ProcedureRegistry& registry) {
  const ProcedureEntry procedures[] = {
      {"update3DPositions", &rpc_update3DPositions},
      {"getClientID", &rpc_getClientID},
      {"setPlayerList", &rpc_setPlayerList},
      {"setMuted", nullptr},
      {"ping", &rpc_ping},
      {"unmuteAll", nullptr},
      {"muteAll", nullptr},
      {"resetAll", nullptr},
      {"setPushToTalkKey", nullptr},
      {"radioUpdate", &rpc_radioUpdate},
      {"getClientData", &rpc_getClientData},
      {"joinServerChannel", &rpc_joinServerChannel},
      {"aliveStatus", &rpc_aliveStatus},
      {"toggleDeaf", nullptr},
      {"getPluginVersion", &rpc_getPluginVersion},
      {"setCurrentFrequencies", &rpc_setCurrentFrequencies},
      {"setHeadVector", &rpc_setHeadVector},
      {"setCurrentRadioList", &rpc_setCurrentRadioList},
      {"setMultiPushToTalkKeyInfo", nullptr},
      {"tsTalkingUpdate", &rpc_tsTalkingUpdate},
      {"tsRadioUpdate", &rpc_tsRadioUpdate},
      {"tsAliveUpdate", &rpc_tsAliveUpdate},
      {"tsVersion", &rpc_tsVersion},
  };
  for (const ProcedureEntry& procedure : procedures) {
    registry.addProcedure(std::make_unique<ProcedureEntry>(procedure));
  }
}

}  // namespace vesk
