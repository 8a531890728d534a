#pragma once

// The client-to-client exchange as the rest of the plugin sees it: the
// plugin's talking, radio, alive and version state goes to the plugins of
// the other users in the own channel as plugin commands, and their commands
// come back in through processPluginCommand. The client exchange manager, a
// layer up, implements it and owns the local player record.

#include <memory>
#include <optional>

#include "plugin/core/VoiceClient.h"
#include "plugin/gamelink/Message.h"

namespace vesk {

class Player;

class IDataManager {
 public:
  // Push-to-talk thread. Take the local player record's lock themselves.
  virtual void startRadioTransmission() = 0;
  virtual void stopRadioTransmission() = 0;
  // Host thread. Commands go out only once the host gave this id. Returns
  // true.
  virtual bool setPluginId(const char* pluginId) = 0;
  // Host thread: parses a received command and dispatches it without a
  // server, so that only the client-exchange procedures run. With the
  // sender the server names, a command whose client id (its first
  // parameter) is another client's is ignored (a line through logLimited):
  // no user speaks for another. Returns 0.
  virtual int processPluginCommand(ConnectionHandle connection, const char* command,
                                   std::optional<ClientId> sender) = 0;
  // A command whose sender the voice client does not tell.
  int processPluginCommand(ConnectionHandle connection, const char* command) {
    return processPluginCommand(connection, command, std::nullopt);
  }
  // Any thread: the game's "radioUpdate" for a speaker; radioId may be
  // null. Null when the message cannot be built.
  virtual std::unique_ptr<Message> createRadioUpdate(ClientId clientId, int frequency, int radioCode,
                                                     const char* radioId, float radioValue) = 0;
  // Any thread: sends the whole text to the own channel, or drops it before
  // the host gave the plugin id. A null message is ignored.
  virtual void sendPluginCommand(std::unique_ptr<Message> message) = 0;
  virtual ~IDataManager() = default;
  // These three read the local player record without locking it: the
  // caller holds its lock. sendTalkingUpdate also tells the game the local
  // radio. Nothing goes out while the host tells no own client id.
  virtual void sendAliveUpdate() = 0;
  virtual void sendTalkingUpdate() = 0;
  virtual void sendRadioUpdate() = 0;
  // Any thread; takes the local player record's lock.
  virtual bool isLocalTransmitting() = 0;
  // Any thread: the own client id on the current connection; 0 when the
  // host has none.
  virtual ClientId getOwnClientId() = 0;
  // The local user's record, which the manager owns, without taking its
  // lock: callers take it around what they read or write.
  virtual Player* getLocalPlayer() const = 0;
};

// The process-wide manager, set by ts3plugin_init and cleared by
// ts3plugin_shutdown before the manager is destroyed; null outside. Any
// thread.
void setDataManager(IDataManager* manager);
IDataManager* dataManager();

}  // namespace vesk
