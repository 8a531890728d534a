#include "plugin/players/Player.h"

#include <algorithm>

#include "plugin/players/IDataManager.h"
#include "plugin/players/SpeakerOutput.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/Squawks.h"

namespace vesk {

Player* localPlayer() {
  IDataManager* manager = dataManager();
  return manager ? manager->getLocalPlayer() : nullptr;
}

bool listenerDeaf(Player* local) {
  if (!local) return false;
  std::lock_guard<Player> guard(*local);
  return local->deaf != 0;
}

bool heardOverRadio(const Player& speaker, Player* local) {
  if (!speaker.transmitting || !local) return false;
  std::lock_guard<Player> guard(*local);
  // A deaf listener hears radio speakers as direct speech.
  if (local->deaf) return false;
  const std::vector<int>& received = local->frequencies;
  if (std::find(received.begin(), received.end(), speaker.frequency) == received.end()) return false;
  // A local user who transmits does not hear others on that frequency.
  return !(local->transmitting && local->frequency == speaker.frequency);
}

Player::Player(ClientId id) : clientId(id) {
  // A new record starts from a client the host plays: the game may have
  // muted it before.
  const ClientId ids[] = {clientId, 0};
  muteInVoiceClient(voiceClient().currentConnection(), ids, false);
}

Player::~Player() {
  // Waits for any thread inside the record. The guard ends with the body,
  // before the lock itself is destroyed.
  std::lock_guard<std::recursive_mutex> guard(lock_);

  speakerOutput().released(*this);

  const ClientId ids[] = {clientId, 0};
  muteInVoiceClient(voiceClient().currentConnection(), ids, muteOnRemoval != 0);
  const HostVector origin{0.0f, 0.0f, 0.0f};
  voiceClient().setClientVoicePosition(voiceClient().currentConnection(), clientId, &origin);
}

void Player::setRadio(int newFrequency, int newRadioCode, const char* newRadioId, float newRadioValue) {
  frequency = newFrequency;
  radioCode = newRadioCode;
  radioValue = newRadioValue;
  if (newRadioId) {
    radioId = newRadioId;
  } else {
    radioId.reset();
  }
}

FMOD::Channel* Player::getChannel() {
  if (!audioSystem || channelIndex == kNoChannel || engineSystemShutDown(audioSystem)) return nullptr;
  // Ended before the next unbinding: its index may be another's by now.
  if (channelEndReported(audioSystem, static_cast<int>(channelIndex))) return nullptr;
  FMOD::Channel* channel = nullptr;
  if (audioSystem->getChannel(static_cast<int>(channelIndex), &channel) != FMOD_OK) return nullptr;
  return channel;
}

void Player::setChannel(FMOD::Channel* channel) {
  if (radioEffect && radioEffect->IsOnChannel()) radioEffect->RemoveFromChannel(nullptr);
  int index = -1;
  FMOD::System* system = nullptr;
  if (channel && channel->getIndex(&index) == FMOD_OK && channel->getSystemObject(&system) == FMOD_OK && system) {
    channelIndex = static_cast<std::uint32_t>(index);
    audioSystem = system;
  } else {
    channelIndex = kNoChannel;
    audioSystem = nullptr;
  }
}

Hearing Player::decideHearing(Player* local) const {
  if (heardOverRadio(*this, local) && signalStrength > 0.0f && radioVolume > 0.0f) return Hearing::Radio;
  return directVolume == 0.0f ? Hearing::None : Hearing::Direct;
}

void Player::startSpeaking() {
  SpeakerOutput& output = speakerOutput();
  talking = 1;
  if (!output.reaches(*this)) return;
  output.startSpurt(*this, localPlayer());
  updateSpeaker();
}

void Player::updateSpeaker() {
  SpeakerOutput& output = speakerOutput();
  if (!output.reaches(*this) || !talking) return;

  Player* local = localPlayer();
  const Hearing hearing = decideHearing(local);
  if (hearing != Hearing::Radio && squawking) {
    playSquawk(kSquawkOff, radioPosition);
    squawking = 0;
  }
  const bool overRadio = output.apply(*this, hearing, local);
  if (overRadio && !squawking) {
    playSquawk(kSquawkOn, radioPosition);
    squawking = 1;
  }
}

void Player::stopSpeaking() {
  SpeakerOutput& output = speakerOutput();
  if (squawking) playSquawk(kSquawkOff, radioPosition);
  squawking = 0;
  // The voice's channel ended before the silence was reported: the spurt
  // stays for the next channel, but its squawk ended above, so that the
  // next reception begins with its own.
  if (!output.reaches(*this)) return;
  output.endSpurt(*this);
  transmitting = 0;
  talking = 0;
}

}  // namespace vesk
