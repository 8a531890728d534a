/*
 * Exports the API 26 client's C entry points and turns each one into a call on the plugin shell or
 * on this binding. The descriptive functions return constants, and ts3plugin_setFunctionPointers
 * copies the host table into host26. The init, shutdown and event functions forward only the
 * arguments the shell uses and drop the rest. The registered plugin id goes both to the
 * plugin-path side and to the command side.
 */
#include "bindings/api26/PluginExports26.h"

#include <cstdlib>

#include "plugin/core/PluginIdentity.h"
#include "plugin/shell/Plugin.h"

using namespace vesk;

namespace {
// The info-panel type for a client; servers and channels get no text.
constexpr int kInfoOfClient = 2;
}  // namespace

const char* ts3plugin_name() { return kPluginName; }
const char* ts3plugin_version() { return kPluginVersion; }
int ts3plugin_apiVersion() { return kPluginApiVersion26; }
const char* ts3plugin_author() { return kPluginAuthor; }
const char* ts3plugin_description() { return kPluginDescription; }
int ts3plugin_requestAutoload() { return 1; }
const char* ts3plugin_infoTitle() { return "VESK"; }

// Copies the whole table by value; every later host call goes through this copy.
void ts3plugin_setFunctionPointers(const HostFunctionTable26 functions) { host26 = functions; }

int ts3plugin_init() {
  startPlugin();
  return 0;
}

void ts3plugin_shutdown() { stopPlugin(); }

void ts3plugin_registerPluginID(const char* id) {
  setPluginPathId(id);
  setPluginCommandId(id);
}

// A null data pointer is left untouched, and any type other than 2 answers null.
void ts3plugin_infoData(std::uint64_t conn, std::uint64_t id, int type, char** data) {
  if (!data) return;
  *data = type == kInfoOfClient ? describeClient(conn, static_cast<ClientId>(id)) : nullptr;
}

// Releases the info-panel text with std::free, so describeClient must allocate that text with the
// C allocator.
void ts3plugin_freeMemory(void* data) { std::free(data); }

void ts3plugin_currentServerConnectionChanged(std::uint64_t conn) { onCurrentConnectionChanged(conn); }

// The plugin always works on the host's current server connection.
void ts3plugin_onConnectStatusChangeEvent(std::uint64_t, int newStatus, unsigned int) {
  onConnectStatusChange(newStatus);
}

// Only this plugin's commands arrive here.
void ts3plugin_onPluginCommandEvent(std::uint64_t conn, const char*, const char* pluginCommand,
                                    ClientId invokerClientId, const char*, const char*) {
  onPluginCommand(conn, pluginCommand, invokerClientId);
}

// The handle and the whisper flag are not used: talk events of the current
// connection drive the speakers.
void ts3plugin_onTalkStatusChangeEvent(std::uint64_t, int status, int, ClientId clientId) {
  onTalkStatusEvent(status, clientId);
}

void ts3plugin_onPlaybackShutdownCompleteEvent(std::uint64_t conn) { onPlaybackShutdownComplete(conn); }

void ts3plugin_onEditPlaybackVoiceDataEvent(std::uint64_t conn, ClientId clientId, short* samples, int sampleCount,
                                            int channels) {
  // Audio thread: forwarded with no extra work, which keeps to the no-lock, no-allocation rule.
  onPlaybackVoice(conn, clientId, samples, sampleCount, channels);
}

void ts3plugin_onEditPostProcessVoiceDataEvent(std::uint64_t conn, ClientId clientId, short* samples,
                                               int sampleCount, int channels, const unsigned int* channelSpeakerArray,
                                               unsigned int* channelFillMask) {
  onPostProcessVoice(conn, clientId, samples, sampleCount, channels, channelSpeakerArray, channelFillMask);
}
