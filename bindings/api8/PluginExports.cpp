#include "bindings/api8/PluginExports.h"

#include "plugin/core/PluginIdentity.h"
#include "plugin/shell/Plugin.h"

using namespace vesk;

const char* ts3plugin_name() { return kPluginName; }
const char* ts3plugin_version() { return kPluginVersion; }
int ts3plugin_apiVersion() { return kPluginApiVersion; }
const char* ts3plugin_author() { return kPluginAuthor; }
const char* ts3plugin_description() { return kPluginDescription; }
const char* ts3plugin_commandKeyword() { return kCommandKeyword; }
int ts3plugin_requestAutoload() { return 1; }
const char* ts3plugin_infoTitle() { return nullptr; }

void ts3plugin_setFunctionPointers(const HostFunctionTable functions) { host = functions; }

int ts3plugin_init() {
  startPlugin();
  return 0;
}

void ts3plugin_shutdown() { stopPlugin(); }

void ts3plugin_infoData(std::uint64_t, std::uint64_t, int, char**) {}
void ts3plugin_freeMemory(void*) {}
void ts3plugin_currentServerConnectionChanged(std::uint64_t) {}

void ts3plugin_registerPluginCommandID(const char* commandID) { setPluginCommandId(commandID); }

// The plugin name is not used: only this plugin's commands arrive here.
// This client does not tell who sent a command.
void ts3plugin_onPluginCommandEvent(std::uint64_t conn, const char*, const char* pluginCommand) {
  onPluginCommand(conn, pluginCommand, std::nullopt);
}

// The handle and error number given are not used: the plugin always works on
// the host's current server connection.
void ts3plugin_onConnectStatusChangeEvent(std::uint64_t, int newStatus, unsigned int) {
  onConnectStatusChange(newStatus);
}

void ts3plugin_onPlaybackShutdownCompleteEvent(std::uint64_t conn) { onPlaybackShutdownComplete(conn); }

// The handle and the whisper flag are not used: talk events of the current
// connection drive the speakers.
void ts3plugin_onTalkStatusChangeEvent(std::uint64_t, int status, int, ClientId clientId) {
  onTalkStatusEvent(status, clientId);
}

void ts3plugin_onFMODChannelCreatedEvent(std::uint64_t conn, ClientId clientId, FMOD_CHANNEL* channel) {
  onVoiceChannelCreated(conn, clientId, channel);
}
