#pragma once

// Game procedures about the voice server and the plugin itself.

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// "getPluginVersion": answers "handleGetPluginVersion" with the plugin
// version on the delivering server.
int rpc_getPluginVersion(MessageServer* server, Message* message);

}  // namespace vesk
