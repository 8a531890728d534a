/*
 * Keeps the local player's record and moves its state to other users' plugins, as comma-separated
 * commands that start with the own client id, and to the game. It also checks incoming commands
 * against their sender before the procedure registry acts on them. hostLock_ serialises every
 * voice-client call and the plugin id, and the version thread shares it with the senders, which
 * may be called while the local record is locked because hostLock_ comes after it.
 */
#include "plugin/exchange/Ts3CommManager.h"

#include <cstdio>

#include "plugin/core/LogFile.h"
#include "plugin/exchange/GameStates.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

namespace {

constexpr std::size_t kCommandCapacity = 4096;
constexpr std::size_t kVersionCapacity = 256;
constexpr int kTargetOwnChannel = 0;
// The plugin version, 1.0.14, as the version command and the metadata carry it.
constexpr const char* kVersionNumbers = "1,0,14";
constexpr const char* kVersionMetaData = "VESK Version: 1.0.14";

const char* textOrNull(const char* text) { return text ? text : "(null)"; }

}  // namespace

// versionThread_ is initialised last, so the loop it starts finds the local record, the interval
// and the stop signal already built.
Ts3CommManager::Ts3CommManager(std::chrono::milliseconds versionInterval)
    : localPlayer_(std::make_unique<Player>(kUnknownClientId)),
      versionInterval_(versionInterval),
      versionThread_([this] { versionLoop(); }) {}

Ts3CommManager::~Ts3CommManager() {
  stopRequested_.request();
  versionThread_.join();
}

void Ts3CommManager::startRadioTransmission() {
  // The local record stays locked through sendRadioUpdate, so the command reads the record
  // together with the talk flags just set; hostLock_ is taken inside it, after this lock, as the
  // lock order asks.
  std::lock_guard<Player> guard(*localPlayer_);
  localPlayer_->transmitting = 1;
  localPlayer_->talking = 1;
  sendRadioUpdate();
}

void Ts3CommManager::stopRadioTransmission() {
  std::lock_guard<Player> guard(*localPlayer_);
  localPlayer_->transmitting = 0;
  localPlayer_->talking = 0;
}

bool Ts3CommManager::setPluginId(const char* pluginId) {
  // The version thread reads the id under the same lock.
  std::lock_guard<std::mutex> guard(hostLock_);
  if (pluginId) {
    pluginId_ = pluginId;
  } else {
    pluginId_.reset();
  }
  return true;
}

// Returns 0 whatever the handlers do. When the host names the sender, a command whose first
// parameter speaks for another client is dropped. A command without a known sender or without a
// first parameter goes on unchecked, and its handlers get no server.
int Ts3CommManager::processPluginCommand(ConnectionHandle, const char* command, std::optional<ClientId> sender) {
  Message message(command, &logLimited);
  if (!message.isValid()) return 0;
  // Every exchange command names its client first.
  const char* named = message.getParameter(0);
  if (sender && named && parameterClientId(named) != *sender) {
    logLimited("Ignored a %s command from client %d: it speaks for client %d", message.getProcedureName(), *sender,
               parameterClientId(named));
    return 0;
  }
  dispatchMessage(nullptr, &message);
  return 0;
}

std::unique_ptr<Message> Ts3CommManager::createRadioUpdate(ClientId clientId, int frequency, int radioCode,
                                                           const char* radioId, float radioValue) {
  char arguments[kCommandCapacity];
  // Without a radio id the field is left out, not left empty: client 7, frequency 100, code 2 and
  // value 0.5 give "7,100,2,0.500000", and with radio id "A" they give "7,100,2,A,0.500000".
  if (radioId) {
    std::snprintf(arguments, sizeof arguments, "%d,%d,%d,%s,%f", clientId, frequency, radioCode, radioId,
                  radioValue);
  } else {
    std::snprintf(arguments, sizeof arguments, "%d,%d,%d,%f", clientId, frequency, radioCode, radioValue);
  }
  return Message::createNewMessage("radioUpdate", {arguments});
}

void Ts3CommManager::sendPluginCommand(std::unique_ptr<Message> message) {
  if (!message) return;
  std::lock_guard<std::mutex> guard(hostLock_);
  if (!pluginId_) return;  // the host has not given the plugin id yet
  voiceClient().sendPluginCommand(voiceClient().currentConnection(), pluginId_->c_str(), message->getData(),
                                  kTargetOwnChannel, nullptr);
}

ClientId Ts3CommManager::senderId(const char* command) {
  const ClientId id = getOwnClientId();
  if (id == 0) log("%s not sent: the voice client does not tell the own client id", command);
  return id;
}

void Ts3CommManager::sendAliveUpdate() {
  const ClientId ownId = senderId("tsAliveUpdate");
  if (ownId == 0) return;
  char arguments[kCommandCapacity];
  std::snprintf(arguments, sizeof arguments, "%d,%d", ownId, localPlayer_->alive);
  sendPluginCommand(Message::createNewMessage("tsAliveUpdate", {arguments}));
}

void Ts3CommManager::sendTalkingUpdate() {
  const Player& local = *localPlayer_;
  const ClientId ownId = senderId("tsTalkingUpdate");
  if (ownId == 0) return;
  char arguments[kCommandCapacity];
  std::snprintf(arguments, sizeof arguments, "%d,%d", ownId, local.transmitting);
  // The game hears the own radio state first, keyed by radioStateOf(ownId), and the other plugins
  // then get the transmitting flag.
  if (auto radio = createRadioUpdate(ownId, local.frequency, local.radioCode, local.radioIdText(), local.radioValue)) {
    broadcastState(std::move(radio), radioStateOf(ownId));
  }
  sendPluginCommand(Message::createNewMessage("tsTalkingUpdate", {arguments}));
}

void Ts3CommManager::sendRadioUpdate() {
  const Player& local = *localPlayer_;
  const ClientId ownId = senderId("tsRadioUpdate");
  if (ownId == 0) return;
  char arguments[kCommandCapacity];
  // textOrNull puts the text "(null)" in the radio id field when the local record has none, so
  // this command always carries five fields, unlike createRadioUpdate.
  std::snprintf(arguments, sizeof arguments, "%d,%d,%d,%s,%f", ownId, local.frequency, local.radioCode,
                textOrNull(local.radioIdText()), local.radioValue);
  sendPluginCommand(Message::createNewMessage("tsRadioUpdate", {arguments}));
}

bool Ts3CommManager::isLocalTransmitting() {
  std::lock_guard<Player> guard(*localPlayer_);
  return localPlayer_->isTransmitting();
}

ClientId Ts3CommManager::getOwnClientId() {
  std::lock_guard<std::mutex> guard(hostLock_);
  ClientId id = 0;
  // Without a connection the host reports an error; 0 reads as unknown to
  // every caller.
  if (voiceClient().ownClientId(voiceClient().currentConnection(), &id) != 0) return 0;
  return id;
}

void Ts3CommManager::versionLoop() {
  while (!stopRequested_.waitFor(versionInterval_)) {
    announceVersion();
    // Flooding senders that stopped still have their count reported.
    reportSuppressedLogLines();
  }
}

void Ts3CommManager::announceVersion() {
  std::lock_guard<std::mutex> guard(hostLock_);
  ClientId id = 0;
  // Not connected (also a client that answers 0): again next cycle.
  if (voiceClient().ownClientId(voiceClient().currentConnection(), &id) != 0 || id == 0) return;
  char text[kVersionCapacity];
  // With own id 12 the command reads "tsVersion:12,1,0,14"; it is built as raw text, not through
  // Message.
  std::snprintf(text, sizeof text, "tsVersion:%d,%s", id, kVersionNumbers);
  // Without a plugin id the command is skipped, but the metadata below is still written.
  if (pluginId_) {
    voiceClient().sendPluginCommand(voiceClient().currentConnection(), pluginId_->c_str(), text, kTargetOwnChannel,
                                    nullptr);
  }
  // Set and applied again every cycle, so a client that reconnects carries the version within one
  // interval.
  voiceClient().setOwnPropertyAsText(voiceClient().currentConnection(), kClientMetaData, kVersionMetaData);
  if (HostError error = voiceClient().applyOwnPropertyChanges(voiceClient().currentConnection())) {
    logHostError("Writing the plugin version into the own client's metadata failed: %s", error);
  }
}

}  // namespace vesk
