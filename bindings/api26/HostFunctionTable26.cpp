/*
 * Adapts the API 26 client's function table to the plugin's VoiceClient interface through one
 * TableVoiceClient26, which voiceClient() hands out. Its methods either call the matching slot of
 * host26 or refuse with kHostOperationMissing, so the table must be filled before any method runs.
 * Most methods forward their arguments unchanged and pass null for the host's return-code
 * arguments. describeVersions and connectInCurrentTab build a text first. The plugin id that
 * pluginPath needs lives in one mutex-guarded string, written by setPluginPathId, so it can be
 * registered on one thread and read on another.
 */
#include "bindings/api26/HostFunctionTable26.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bindings/api26/PluginExports26.h"
#include "plugin/core/LogFile.h"

namespace vesk {

// Value-initialized, so every slot starts null; ts3plugin_setFunctionPointers overwrites the whole
// table before ts3plugin_init, and no client method may run before that.
HostFunctionTable26 host26{};

namespace {

// setPluginPathId holds this while it replaces the id, and pluginPath holds it while the host
// reads the id. Registration therefore never changes the string under a reader on another thread.
std::mutex gPluginIdLock;
std::string gPluginId;  // guarded by gPluginIdLock

// The API 26 client: it has no audio engine to hand over but every
// speaker's voice frames, wave files and a chat tab. It connects a server
// tab itself with the user's identity, so the plugin never reads that.
// Operations the plugin must not use here (the client's own 3D positions,
// which our post-process output replaces; a connect that needs the
// identity) answer kHostOperationMissing without calling the client.
class TableVoiceClient26 final : public VoiceClient {
 public:
  HostError errorMessage(HostError code, char** text) override { return host26.getErrorMessage(code, text); }
  HostError freeMemory(void* pointer) override { return host26.freeMemory(pointer); }
  // Asks the client library for its version text and formats it, with this binding's API number,
  // into the caller's buffer; snprintf truncates to capacity. A failed call or a null text prints
  // "(unknown)", and only a text the host actually handed back is freed through slot 5.
  void describeVersions(char* buffer, std::size_t capacity) override {
    char* version = nullptr;
    const bool known = host26.getClientLibVersion(&version) == 0 && version;
    std::snprintf(buffer, capacity, "Client Version: %s, Plugin API Version: %d", known ? version : "(unknown)",
                  kPluginApiVersion26);
    if (version) host26.freeMemory(version);
  }

  ConnectionHandle currentConnection() override { return host26.getCurrentServerConnectionHandlerID(); }
  HostError connectionStatus(ConnectionHandle conn, int* status) override {
    return host26.getConnectionStatus(conn, status);
  }
  HostError stopConnection(ConnectionHandle conn, const char* quitMessage) override {
    return host26.stopConnection(conn, quitMessage);
  }
  // True: this client joins a server from its own tab with the user's identity, so the plugin uses
  // connectInCurrentTab and startConnection always refuses.
  bool connectsOnItsOwn() const override { return true; }
  HostError startConnection(ConnectionHandle, const char*, const char*, unsigned, const char*, const char**,
                            const char*, const char*) override {
    return kHostOperationMissing;
  }
  // Builds "address:port" for guiConnect and brackets any address that contains a colon. For
  // example, address "a:b" with port 5 gives "[a:b]:5", while "a" gives "a:5". The raw address
  // goes in as the tab's label.
  HostError connectInCurrentTab(const ServerJoin& join) override {
    // An IPv6 address takes brackets before its port. A host name has at
    // most 253 characters.
    char address[300];
    const int length = std::strchr(join.address, ':')
                           ? std::snprintf(address, sizeof address, "[%s]:%u", join.address, join.port)
                           : std::snprintf(address, sizeof address, "%s:%u", join.address, join.port);
    // A negative length means a format error, and a length of 300 or more means snprintf cut the
    // text short, so the join is refused instead of connecting to a truncated address.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof address) {
      logError("The server address to connect to is too long: %.40s...", join.address);
      return kHostOperationMissing;
    }
    ConnectionHandle conn = 0;
    // Empty profiles and identity: the user's defaults.
    return host26.guiConnect(kCurrentTab, join.address, address, join.serverPassword, join.nickname, join.channel,
                             join.channelPassword, "", "", "", "", "", "", "", &conn);
  }

  HostError ownClientId(ConnectionHandle conn, ClientId* id) override { return host26.getClientID(conn, id); }
  HostError ownPropertyAsText(ConnectionHandle conn, std::size_t property, char** text) override {
    return host26.getClientSelfVariableAsString(conn, property, text);
  }
  HostError setOwnPropertyAsInt(ConnectionHandle conn, std::size_t property, int value) override {
    return host26.setClientSelfVariableAsInt(conn, property, value);
  }
  HostError setOwnPropertyAsText(ConnectionHandle conn, std::size_t property, const char* text) override {
    return host26.setClientSelfVariableAsString(conn, property, text);
  }
  HostError applyOwnPropertyChanges(ConnectionHandle conn) override {
    return host26.flushClientSelfUpdates(conn, nullptr);
  }
  HostError clientPropertyAsText(ConnectionHandle conn, ClientId client, std::size_t property,
                                 char** text) override {
    return host26.getClientVariableAsString(conn, client, property, text);
  }
  HostError channelOfClient(ConnectionHandle conn, ClientId client, std::uint64_t* channel) override {
    return host26.getChannelOfClient(conn, client, channel);
  }
  HostError channelClients(ConnectionHandle conn, std::uint64_t channel, ClientId** ids) override {
    return host26.getChannelClientList(conn, channel, ids);
  }
  HostError muteClients(ConnectionHandle conn, const ClientId* ids) override {
    return host26.requestMuteClients(conn, ids, nullptr);
  }
  HostError unmuteClients(ConnectionHandle conn, const ClientId* ids) override {
    return host26.requestUnmuteClients(conn, ids, nullptr);
  }
  HostError preProcessorConfigValue(ConnectionHandle conn, const char* name, char** text) override {
    return host26.getPreProcessorConfigValue(conn, name, text);
  }
  void sendPluginCommand(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                         const ClientId* targets) override {
    host26.sendPluginCommand(conn, pluginId, command, targetMode, targets, nullptr);
  }

  void appPath(char* buffer, std::size_t capacity) override { host26.getAppPath(buffer, capacity); }
  void resourcesPath(char* buffer, std::size_t capacity) override { host26.getResourcesPath(buffer, capacity); }
  void configPath(char* buffer, std::size_t capacity) override { host26.getConfigPath(buffer, capacity); }
  // Slot 182 needs the registered plugin id; the lock keeps the id stable for the whole call, and
  // before registration the id passed is empty.
  void pluginPath(char* buffer, std::size_t capacity) override {
    std::lock_guard<std::mutex> guard(gPluginIdLock);
    host26.getPluginPath(buffer, capacity, gPluginId.c_str());
  }

  // True: voice reaches the plugin through the playback and post-process frame events instead of
  // an audio engine, so audioSystem refuses.
  bool handsOverVoiceFrames() const override { return true; }
  HostError audioSystem(ConnectionHandle, FMOD::System**) override { return kHostOperationMissing; }
  HostError setClientVoicePosition(ConnectionHandle, ClientId, const HostVector*) override {
    return kHostOperationMissing;
  }
  HostError playWaveFile(ConnectionHandle conn, const char* path, WaveHandle* handle) override {
    return host26.playWaveFileHandle(conn, path, 0, handle);
  }
  HostError closeWaveFile(ConnectionHandle conn, WaveHandle handle) override {
    return host26.closeWaveFileHandle(conn, handle);
  }
  void printToCurrentTab(const char* text) override { host26.printMessageToCurrentTab(text); }
};

}  // namespace

// Copies the id because the host's text is valid only during ts3plugin_registerPluginID. A null id
// is stored as empty, since std::string cannot be built from a null pointer.
void setPluginPathId(const char* pluginId) {
  std::lock_guard<std::mutex> guard(gPluginIdLock);
  gPluginId = pluginId ? pluginId : "";
}

// One client for the whole process, built on first use; C++ constructs a function-local static
// once even when threads race to the first call.
VoiceClient& voiceClient() {
  static TableVoiceClient26 client;
  return client;
}

}  // namespace vesk
