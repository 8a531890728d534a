/*
 * Adapts the API 8 client's function table to the plugin's VoiceClient interface through one
 * TableVoiceClient, which voiceClient() hands out. Its methods read host afresh on each call,
 * forward their arguments unchanged, and pass null for return codes and for the reserved
 * 3D-position argument. Operations this client lacks, such as joining from a tab or playing wave
 * files, answer kHostOperationMissing. Printing to the chat tab does nothing.
 */
#include "bindings/api8/HostFunctionTable.h"

#include <cstdio>

namespace vesk {

// Value-initialized, so each slot is null until ts3plugin_setFunctionPointers copies the host's
// table in.
HostFunctionTable host{};

namespace {

// The API 8 client: the operations through the table as it is at each call
// (tests may change a slot meanwhile). It hands over its audio engine and
// has no voice frames, wave files or chat tab for plugins.
class TableVoiceClient final : public VoiceClient {
 public:
  HostError errorMessage(HostError code, char** text) override { return host.getErrorMessage(code, text); }
  HostError freeMemory(void* pointer) override { return host.freeMemory(pointer); }
  // Reports the host's interface number from slot 163 beside this binding's 8; snprintf truncates
  // to capacity.
  void describeVersions(char* buffer, std::size_t capacity) override {
    std::snprintf(buffer, capacity, "Client API Version: %d, Plugin API Version: %d", host.getHostApiVersion(),
                  kPluginApiVersion);
  }

  ConnectionHandle currentConnection() override { return host.getCurrentConnection(); }
  HostError connectionStatus(ConnectionHandle conn, int* status) override {
    return host.getConnectionStatus(conn, status);
  }
  HostError stopConnection(ConnectionHandle conn, const char* quitMessage) override {
    return host.stopConnection(conn, quitMessage);
  }
  // False: the plugin must open connections itself through startConnection, passing identity,
  // address and channel path, while connectInCurrentTab refuses.
  bool connectsOnItsOwn() const override { return false; }
  HostError startConnection(ConnectionHandle conn, const char* identity, const char* address, unsigned port,
                            const char* nickname, const char** channelPath, const char* channelPassword,
                            const char* serverPassword) override {
    return host.startConnection(conn, identity, address, port, nickname, channelPath, channelPassword,
                                serverPassword);
  }
  HostError connectInCurrentTab(const ServerJoin&) override { return kHostOperationMissing; }

  HostError ownClientId(ConnectionHandle conn, ClientId* id) override { return host.getOwnClientId(conn, id); }
  HostError ownPropertyAsText(ConnectionHandle conn, std::size_t property, char** text) override {
    return host.getOwnPropertyAsText(conn, property, text);
  }
  HostError setOwnPropertyAsInt(ConnectionHandle conn, std::size_t property, int value) override {
    return host.setOwnPropertyAsInt(conn, property, value);
  }
  HostError setOwnPropertyAsText(ConnectionHandle conn, std::size_t property, const char* text) override {
    return host.setOwnPropertyAsText(conn, property, text);
  }
  HostError applyOwnPropertyChanges(ConnectionHandle conn) override {
    return host.applyOwnPropertyChanges(conn, nullptr);
  }
  HostError clientPropertyAsText(ConnectionHandle conn, ClientId client, std::size_t property,
                                 char** text) override {
    return host.getClientPropertyAsText(conn, client, property, text);
  }
  HostError channelOfClient(ConnectionHandle conn, ClientId client, std::uint64_t* channel) override {
    return host.getChannelOfClient(conn, client, channel);
  }
  HostError channelClients(ConnectionHandle conn, std::uint64_t channel, ClientId** ids) override {
    return host.getChannelClients(conn, channel, ids);
  }
  HostError muteClients(ConnectionHandle conn, const ClientId* ids) override {
    return host.muteClients(conn, ids, nullptr);
  }
  HostError unmuteClients(ConnectionHandle conn, const ClientId* ids) override {
    return host.unmuteClients(conn, ids, nullptr);
  }
  HostError preProcessorConfigValue(ConnectionHandle conn, const char* name, char** text) override {
    return host.getPreProcessorConfigValue(conn, name, text);
  }
  void sendPluginCommand(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                         const ClientId* targets) override {
    host.sendPluginCommand(conn, pluginId, command, targetMode, targets, nullptr);
  }

  void appPath(char* buffer, std::size_t capacity) override { host.getAppPath(buffer, capacity); }
  void resourcesPath(char* buffer, std::size_t capacity) override { host.getResourcesPath(buffer, capacity); }
  void configPath(char* buffer, std::size_t capacity) override { host.getConfigPath(buffer, capacity); }
  // Unlike API 26, this slot takes no plugin id, so no lock or registered id is involved.
  void pluginPath(char* buffer, std::size_t capacity) override { host.getPluginPath(buffer, capacity); }

  // False: no voice frames reach the plugin. Instead it gets the client's audio engine from
  // audioSystem and places speakers with setClientVoicePosition.
  bool handsOverVoiceFrames() const override { return false; }
  HostError audioSystem(ConnectionHandle conn, FMOD::System** system) override {
    return host.getAudioSystem(conn, system);
  }
  HostError setClientVoicePosition(ConnectionHandle conn, ClientId client, const HostVector* position) override {
    return host.setClient3DPosition(conn, client, position, nullptr);
  }
  // This table has no wave-file slot, so both wave calls refuse without calling the client.
  HostError playWaveFile(ConnectionHandle, const char*, WaveHandle*) override { return kHostOperationMissing; }
  HostError closeWaveFile(ConnectionHandle, WaveHandle) override { return kHostOperationMissing; }
  // Dropped silently: there is no chat-tab slot, and the interface returns nothing that could
  // signal it.
  void printToCurrentTab(const char*) override {}
};

}  // namespace

// One client for the process, constructed on the first call; C++ constructs a function-local
// static once even when threads race to reach it.
VoiceClient& voiceClient() {
  static TableVoiceClient client;
  return client;
}

}  // namespace vesk
