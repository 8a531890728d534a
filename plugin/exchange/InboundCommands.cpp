#include "plugin/exchange/InboundCommands.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/MessageBox.h"
#include "plugin/core/LogFile.h"
#include "plugin/core/PluginIdentity.h"
#include "plugin/exchange/ClientInfo.h"
#include "plugin/exchange/GameStates.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/SpeakerOutput.h"

namespace vesk {

namespace {

constexpr int kLocalMajor = 1;
constexpr int kLocalMinor = 0;
constexpr int kLocalPatch = 14;
constexpr int kTalking = 1;
constexpr int kSilent = 0;

// Whether the command carries every parameter its handler reads; logs the
// command once when it does not (within the limit on other users' lines).
bool complete(Message* message, unsigned parameters) {
  if (message->getParameter(parameters - 1)) return true;
  logLimited("Ignored a %s command from another plugin: it carries %zu of its %u parameters",
             message->getProcedureName(), message->getParameterCount(), parameters);
  return false;
}

// A sender's id: the low 16 bits of its text, so that a sender that writes
// ids above 32767 negative names the same client.
ClientId senderId(Message* message) { return parameterClientId(message->getParameter(0)); }

// Every text these tell the game is a speaker's latest state.
void tellGame(std::unique_ptr<Message> message, StateKey state) {
  if (message) broadcastState(std::move(message), state);
}

std::unique_ptr<Message> radioUpdateFor(IDataManager& manager, const Player& speaker) {
  return manager.createRadioUpdate(speaker.clientId, speaker.frequency, speaker.radioCode, speaker.radioIdText(),
                                   speaker.radioValue);
}

void setHostMute(ClientId id, bool muted) {
  const ClientId ids[] = {id, 0};
  muteInVoiceClient(voiceClient().currentConnection(), ids, muted);
}

// The local player's alive value, unless the id is not a remote client's
// (0, or the own id): then null.
std::optional<int> remoteSenderAndLocalAlive(IDataManager& manager, ClientId id) {
  Player& local = *manager.getLocalPlayer();
  std::lock_guard<Player> guard(local);
  if (id == 0 || id == manager.getOwnClientId()) return std::nullopt;
  return local.alive;
}

// The speaker's character died: it falls silent, stays muted and loses its
// record. Entered with the record's lock held by guard; the record is gone
// afterwards.
void speakerDied(PlayerRegistry& registry, Player& speaker, std::unique_lock<Player>& guard) {
  SpeakerOutput& output = speakerOutput();
  if (output.reaches(speaker)) {
    if (speaker.isTransmitting()) {
      speaker.transmitting = 0;
      speaker.signalStrength = 0.0f;
      speaker.directVolume = 0.0f;
      speaker.radioVolume = 0.0f;
      speaker.updateSpeaker();
    }
    output.silence(speaker);
  }
  const ClientId id = speaker.clientId;
  setHostMute(id, true);
  speaker.muteOnRemoval = 1;
  guard.unlock();
  registry.erase(id);
}

}  // namespace

std::atomic<int>& versionWarningShown() {
  static std::atomic<int> shown{0};
  return shown;
}

int rpc_tsTalkingUpdate(MessageServer*, Message* message) {
  if (!complete(message, 2)) return 0;
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  const ClientId id = senderId(message);
  if (id == 0 || id == manager->getOwnClientId()) return 0;
  const int transmitting = parameterInt(message->getParameter(1));

  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* speaker = registry.find(id);
  if (!speaker) return 0;
  std::lock_guard<Player> speakerGuard(*speaker);
  speaker->transmitting = transmitting;
  tellGame(radioUpdateFor(*manager, *speaker), radioStateOf(id));
  tellGame(Message::createNewMessage("remoteStartSpeaking", {message->getParameter(0), message->getParameter(1)}),
           talkStateOf(id));
  speaker->startSpeaking();
  speaker->updateSpeaker();
  return 1;
}

int rpc_tsRadioUpdate(MessageServer*, Message* message) {
  if (!complete(message, 5)) return 0;
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  const ClientId id = senderId(message);
  std::optional<int> localAlive = remoteSenderAndLocalAlive(*manager, id);
  // While the local character is dead or not yet alive, radios are not heard.
  if (!localAlive || *localAlive == 0) return 0;

  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* speaker = registry.find(id);
  if (!speaker) return 0;
  std::lock_guard<Player> speakerGuard(*speaker);
  speaker->setRadio(parameterInt(message->getParameter(1)), parameterInt(message->getParameter(2)),
                    message->getParameter(3), parameterFloat(message->getParameter(4)));
  tellGame(radioUpdateFor(*manager, *speaker), radioStateOf(id));
  return 1;
}

int rpc_tsAliveUpdate(MessageServer*, Message* message) {
  if (!complete(message, 2)) return 0;
  IDataManager* manager = dataManager();
  if (!manager) return 0;
  const ClientId id = senderId(message);
  const int alive = parameterInt(message->getParameter(1));
  std::optional<int> localAlive = remoteSenderAndLocalAlive(*manager, id);
  if (!localAlive) return 0;

  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  if (Player* speaker = registry.find(id)) {
    std::unique_lock<Player> speakerGuard(*speaker);
    if (alive == 0 && speaker->alive != 0) {
      speakerDied(registry, *speaker, speakerGuard);
    } else {
      speaker->alive = alive;
    }
    return 1;
  }
  // A client the game does not process: the dead hear only the dead.
  if (registry.size() > 0 && alive == 0) setHostMute(id, *localAlive != 0);
  return 1;
}

int rpc_tsVersion(MessageServer*, Message* message) {
  if (!complete(message, 4)) return 0;
  const ClientId id = parameterClientId(message->getParameter(0));
  const int major = parameterInt(message->getParameter(1));
  const int minor = parameterInt(message->getParameter(2));
  const int patch = parameterInt(message->getParameter(3));
  if (id != 0) noteRemoteVersion(id, major, minor, patch);
  if (versionWarningShown().load() != 0) return 1;

  auto remote = std::make_tuple(major, minor, patch);
  auto local = std::make_tuple(kLocalMajor, kLocalMinor, kLocalPatch);
  if (remote > local) {
    // Claimed before the box, which blocks: two host threads with a newer
    // version at once must not both show it.
    if (versionWarningShown().exchange(1) != 0) return 1;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "A newer version of the VESK plugin is currently being used on this server.\nLocal Version:\t%s\n"
                  "Remote Version:\t%d.%d.%d",
                  kPluginVersion, major, minor, patch);
    platform::showMessageBox(text, "VESK Version Error", platform::kBoxStopIcon);
  } else if (remote < local) {
    char* nickname = nullptr;
    if (voiceClient().clientPropertyAsText(voiceClient().currentConnection(), id, kClientNickname, &nickname) == 0) {
      logLimited("Version Discrepency Detected: U:[%s],I:[%d],V:[%d.%d.%d]", nickname ? nickname : "(null)", id,
                 major, minor, patch);
      voiceClient().freeMemory(nickname);
    }
  }
  return 1;
}

void onTalkStatusChange(int status, ClientId clientId) {
  IDataManager* manager = dataManager();
  if (!manager) return;
  ClientId ownId = 0;
  voiceClient().ownClientId(voiceClient().currentConnection(), &ownId);
  if (clientId == ownId && status == kTalking) {
    // Other plugins learn whether this talk spurt goes out on radio.
    Player& local = *manager->getLocalPlayer();
    std::lock_guard<Player> guard(local);
    manager->sendTalkingUpdate();
    return;
  }
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* speaker = registry.find(clientId);
  if (!speaker) return;
  std::lock_guard<Player> speakerGuard(*speaker);
  if (status == kTalking) {
    speaker->updateSpeaker();
  } else if (status == kSilent) {
    speaker->stopSpeaking();
    speaker->transmitting = 0;
    char id[256];
    std::snprintf(id, sizeof id, "%d", clientId);
    tellGame(Message::createNewMessage("remoteStopSpeaking", {id, "0"}), talkStateOf(clientId));
  }
}

}  // namespace vesk
