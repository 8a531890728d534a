#pragma once

// The voice client as the plugin's logic sees it: the operations the plugin
// asks of it, whatever interface version the client speaks. Each host
// binding (bindings) implements it over its own function table and
// defines voiceClient(); a module links exactly one binding.
//
// Unless noted, an operation returns the client's error code, 0 meaning
// success. Texts and arrays handed out through an out parameter are
// released with freeMemory. Operations may be called on any plugin thread
// (never on the client's audio thread), with any of the plugin's locks
// held: the client may take as long as it likes.

#include <cstddef>
#include <cstdint>

namespace FMOD {
class System;
}

namespace vesk {

using ConnectionHandle = std::uint64_t;
using ClientId = std::uint16_t;
using HostError = unsigned int;
using WaveHandle = std::uint64_t;

struct HostVector {
  float x, y, z;
};

// Client properties the plugin reads or writes.
constexpr std::size_t kClientNickname = 1;
constexpr std::size_t kClientInputDeactivated = 10;
constexpr std::size_t kClientMetaData = 15;

// The answer of an operation that this client does not offer.
constexpr HostError kHostOperationMissing = 0xFFFF;

// A server to join, for connectInCurrentTab.
struct ServerJoin {
  const char* address;
  unsigned port;
  const char* serverPassword;
  const char* nickname;
  const char* channel;
  const char* channelPassword;
};

class VoiceClient {
 public:
  virtual HostError errorMessage(HostError code, char** text) = 0;
  virtual HostError freeMemory(void* pointer) = 0;
  // The client's and the plugin's interface versions, for the start-up log
  // line, written into buffer.
  virtual void describeVersions(char* buffer, std::size_t capacity) = 0;

  // Connections.
  virtual ConnectionHandle currentConnection() = 0;  // 0 = none
  virtual HostError connectionStatus(ConnectionHandle conn, int* status) = 0;
  virtual HostError stopConnection(ConnectionHandle conn, const char* quitMessage) = 0;
  // How a server join connects: true when the client connects the current
  // tab itself, with the user's default identity (connectInCurrentTab);
  // false when the plugin disconnects, reads the identity and connects
  // (startConnection).
  virtual bool connectsOnItsOwn() const = 0;
  virtual HostError startConnection(ConnectionHandle conn, const char* identity, const char* address, unsigned port,
                                    const char* nickname, const char** channelPath, const char* channelPassword,
                                    const char* serverPassword) = 0;
  virtual HostError connectInCurrentTab(const ServerJoin& join) = 0;

  // The own client and the others.
  virtual HostError ownClientId(ConnectionHandle conn, ClientId* id) = 0;
  virtual HostError ownPropertyAsText(ConnectionHandle conn, std::size_t property, char** text) = 0;
  virtual HostError setOwnPropertyAsInt(ConnectionHandle conn, std::size_t property, int value) = 0;
  virtual HostError setOwnPropertyAsText(ConnectionHandle conn, std::size_t property, const char* text) = 0;
  virtual HostError applyOwnPropertyChanges(ConnectionHandle conn) = 0;
  virtual HostError clientPropertyAsText(ConnectionHandle conn, ClientId client, std::size_t property,
                                         char** text) = 0;
  virtual HostError channelOfClient(ConnectionHandle conn, ClientId client, std::uint64_t* channel) = 0;
  virtual HostError channelClients(ConnectionHandle conn, std::uint64_t channel, ClientId** zeroTerminatedIds) = 0;
  virtual HostError muteClients(ConnectionHandle conn, const ClientId* zeroTerminatedIds) = 0;
  virtual HostError unmuteClients(ConnectionHandle conn, const ClientId* zeroTerminatedIds) = 0;
  virtual HostError preProcessorConfigValue(ConnectionHandle conn, const char* name, char** text) = 0;

  // To the plugins of other users; the client tells no result.
  virtual void sendPluginCommand(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                                 const ClientId* targets) = 0;

  // Folders, written into buffer (with a trailing separator).
  virtual void appPath(char* buffer, std::size_t capacity) = 0;
  virtual void resourcesPath(char* buffer, std::size_t capacity) = 0;
  virtual void configPath(char* buffer, std::size_t capacity) = 0;
  virtual void pluginPath(char* buffer, std::size_t capacity) = 0;

  // Voice. A client hands over either its audio engine (audioSystem, with
  // voice positions set through setClientVoicePosition) or every speaker's
  // voice frames (handsOverVoiceFrames; sounds played as wave files).
  virtual bool handsOverVoiceFrames() const = 0;
  virtual HostError audioSystem(ConnectionHandle conn, FMOD::System** system) = 0;
  virtual HostError setClientVoicePosition(ConnectionHandle conn, ClientId client, const HostVector* position) = 0;
  virtual HostError playWaveFile(ConnectionHandle conn, const char* path, WaveHandle* handle) = 0;
  virtual HostError closeWaveFile(ConnectionHandle conn, WaveHandle handle) = 0;

  // A line for the user in the client's current chat tab; a client without
  // one shows nothing.
  virtual void printToCurrentTab(const char* text) = 0;

 protected:
  // Never destroyed through this interface: a binding's client lives as
  // long as the module, without a destructor to run at exit.
  ~VoiceClient() = default;
};

// The voice client of this module, defined by its binding. Any thread.
VoiceClient& voiceClient();

// Logs the client's own text for an error code (released again) through
// the format's one "%s" as an error line (logError); nothing when the
// client has no text.
void logHostError(const char* format, HostError error);

}  // namespace vesk
