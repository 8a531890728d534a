#pragma once

// The one implementation of IDataManager. It owns the local player record
// and runs a version thread that, every interval, announces the plugin
// version to the own channel and writes it into the own client's metadata,
// and reports the log lines held back from other users' commands
// (logLimited).
//
// hostLock serialises the host calls that ask for the own client id and that
// send commands, and guards the plugin id. It is a leaf: nothing else is
// taken while it is held. The local player record's lock comes before it
// (see PlayerRegistry.h). Created and destroyed by the plugin's start-up and
// shut-down.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/StopSignal.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/Player.h"

namespace vesk {

constexpr std::chrono::milliseconds kVersionInterval{30000};
// The local player record's id until the own client id is known.
constexpr ClientId kUnknownClientId = 65535;

class Ts3CommManager final : public IDataManager {
 public:
  // Creates the local player record (the host unmutes id 65535) and starts
  // the version thread; its first announcement comes one interval later.
  // Tests shorten the interval.
  explicit Ts3CommManager(std::chrono::milliseconds versionInterval = kVersionInterval);
  // Wakes the version thread from its sleep and waits for it (a cycle under
  // way finishes first), then destroys the local player record.
  ~Ts3CommManager() override;
  Ts3CommManager(const Ts3CommManager&) = delete;
  Ts3CommManager& operator=(const Ts3CommManager&) = delete;

  void startRadioTransmission() override;
  void stopRadioTransmission() override;
  bool setPluginId(const char* pluginId) override;
  using IDataManager::processPluginCommand;
  int processPluginCommand(ConnectionHandle connection, const char* command,
                           std::optional<ClientId> sender) override;
  std::unique_ptr<Message> createRadioUpdate(ClientId clientId, int frequency, int radioCode, const char* radioId,
                                             float radioValue) override;
  void sendPluginCommand(std::unique_ptr<Message> message) override;
  void sendAliveUpdate() override;
  void sendTalkingUpdate() override;
  void sendRadioUpdate() override;
  bool isLocalTransmitting() override;
  ClientId getOwnClientId() override;

  Player* getLocalPlayer() const override { return localPlayer_.get(); }

 private:
  void versionLoop();
  void announceVersion();
  // The own client id for the command to other plugins, or 0 (logged) when
  // the voice client does not tell it: a command with id 0 does not go out.
  ClientId senderId(const char* command);

  std::unique_ptr<Player> localPlayer_;
  std::mutex hostLock_;
  std::optional<std::string> pluginId_;  // guarded by hostLock_
  const std::chrono::milliseconds versionInterval_;
  platform::StopSignal stopRequested_;
  std::thread versionThread_;  // last: starts once everything above exists
};

}  // namespace vesk
