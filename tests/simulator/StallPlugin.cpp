// A plugin that stalls where VESK_STALL_AT says, for the tests that
// interrupt vesk_sim at each of its stages:
//   init      its init never returns: the host never reports ready
//   link      it does nothing at all: no game link opens
//   shutdown  it is the real plugin (VESK_STALL_PLUGIN names the file)
//             until its shutdown, which never returns: the host never ends
// Exports the entry points the host simulators call.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bindings/api8/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace {

bool stallsAt(const char* where) {
  const char* at = std::getenv("VESK_STALL_AT");
  return at && std::strcmp(at, where) == 0;
}

[[noreturn]] void stall() {
  for (;;) pause();
}

// The real plugin's entry point, or null when there is none to call.
template <typename Function>
Function real(const char* name) {
  static void* plugin = stallsAt("shutdown") ? dlopen(std::getenv("VESK_STALL_PLUGIN"), RTLD_NOW | RTLD_LOCAL) : nullptr;
  return plugin ? reinterpret_cast<Function>(dlsym(plugin, name)) : nullptr;
}

}  // namespace

#define FORWARD(name, ...)                                                      \
  if (auto function = real<decltype(&name)>(#name)) return function(__VA_ARGS__)

extern "C" {

__attribute__((visibility("default"))) const char* ts3plugin_name() { return "stall"; }
__attribute__((visibility("default"))) const char* ts3plugin_version() { return "0"; }
__attribute__((visibility("default"))) int ts3plugin_apiVersion() { return 8; }
__attribute__((visibility("default"))) const char* ts3plugin_author() { return "tests"; }
__attribute__((visibility("default"))) const char* ts3plugin_description() { return "stalls"; }

__attribute__((visibility("default"))) void ts3plugin_setFunctionPointers(const vesk::HostFunctionTable table) {
  FORWARD(ts3plugin_setFunctionPointers, table);
}

__attribute__((visibility("default"))) int ts3plugin_init() {
  if (stallsAt("init")) stall();
  FORWARD(ts3plugin_init);
  return 0;
}

__attribute__((visibility("default"))) void ts3plugin_shutdown() {
  if (stallsAt("shutdown")) stall();
}

__attribute__((visibility("default"))) void ts3plugin_registerPluginCommandID(const char* id) {
  FORWARD(ts3plugin_registerPluginCommandID, id);
}

__attribute__((visibility("default"))) void ts3plugin_onConnectStatusChangeEvent(std::uint64_t connection, int status,
                                                                                  unsigned int error) {
  FORWARD(ts3plugin_onConnectStatusChangeEvent, connection, status, error);
}

__attribute__((visibility("default"))) void ts3plugin_onPluginCommandEvent(std::uint64_t connection, const char* id,
                                                                            const char* command) {
  FORWARD(ts3plugin_onPluginCommandEvent, connection, id, command);
}

__attribute__((visibility("default"))) void ts3plugin_onTalkStatusChangeEvent(std::uint64_t connection, int status,
                                                                               int whisper, vesk::ClientId client) {
  FORWARD(ts3plugin_onTalkStatusChangeEvent, connection, status, whisper, client);
}

__attribute__((visibility("default"))) void ts3plugin_onFMODChannelCreatedEvent(std::uint64_t connection,
                                                                                 vesk::ClientId client,
                                                                                 FMOD_CHANNEL* channel) {
  FORWARD(ts3plugin_onFMODChannelCreatedEvent, connection, client, channel);
}

}  // extern "C"
