#include "plugin/shell/Procedures.h"

#include "plugin/exchange/InboundCommands.h"
#include "plugin/gamelink/KeepAlive.h"
#include "plugin/players/MuteProcedures.h"
#include "plugin/players/PlayerProcedures.h"
#include "plugin/players/RadioProcedures.h"
#include "plugin/players/ServerProcedures.h"
#include "plugin/pushtotalk/PushToTalkManager.h"

namespace vesk {

namespace {

// "resetAll" from the game or the keep-alive watchdog: the players' reset,
// and no main push-to-talk key, which the players cannot reach.
int resetAll(MessageServer* server, Message* message) {
  int result = rpc_resetAll(server, message);
  if (PushToTalkManager* pushToTalk = pushToTalkManager()) pushToTalk->setPushToTalkKey(0);
  return result;
}

// "setCurrentRadioList": which radio keys have a radio changes with the
// list, and push-to-talk acts on that only in a pass.
int setCurrentRadioList(MessageServer* server, Message* message) {
  int result = rpc_setCurrentRadioList(server, message);
  if (PushToTalkManager* pushToTalk = pushToTalkManager()) pushToTalk->requestPass();
  return result;
}

}  // namespace

// Every procedure the plugin knows, in registration order. The first
// nineteen come from the game over the pipe; the last four are the
// client-exchange commands that other users' plugins send.
void registerProcedures(ProcedureRegistry& registry) {
  const ProcedureEntry procedures[] = {
      {"update3DPositions", &rpc_update3DPositions},
      {"getClientID", &rpc_getClientID},
      {"setPlayerList", &rpc_setPlayerList},
      {"setMuted", &rpc_setMuted},
      {"ping", &rpc_ping},
      {"unmuteAll", &rpc_unmuteAll},
      {"muteAll", &rpc_muteAll},
      {"resetAll", &resetAll},
      {"setPushToTalkKey", &rpc_setPushToTalkKey},
      {"radioUpdate", &rpc_radioUpdate},
      {"getClientData", &rpc_getClientData},
      {"joinServerChannel", &rpc_joinServerChannel},
      {"aliveStatus", &rpc_aliveStatus},
      {"toggleDeaf", &rpc_toggleDeaf},
      {"getPluginVersion", &rpc_getPluginVersion},
      {"setCurrentFrequencies", &rpc_setCurrentFrequencies},
      {"setHeadVector", &rpc_setHeadVector},
      {"setCurrentRadioList", &setCurrentRadioList},
      {"setMultiPushToTalkKeyInfo", &rpc_setMultiPushToTalkKeyInfo},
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
