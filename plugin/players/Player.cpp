#include "plugin/players/Player.h"

#include <algorithm>

#include "plugin/players/IDataManager.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"

namespace vesk {

namespace {

FMOD_VECTOR engineVector(const HostVector& v) { return {v.x, v.y, v.z}; }

bool listenerDeaf(Player* local) {
  if (!local) return false;
  std::lock_guard<Player> guard(*local);
  return local->deaf != 0;
}

}  // namespace

Player* localPlayer() {
  IDataManager* manager = dataManager();
  return manager ? manager->getLocalPlayer() : nullptr;
}

Player::Player(ClientId id) : clientId(id) {
  // A new record starts from a client the host plays: the game may have
  // muted it before.
  const ClientId ids[] = {clientId, 0};
  host.unmuteClients(host.getCurrentConnection(), ids, nullptr);
}

Player::~Player() {
  // Waits for any thread inside the record. The guard ends with the body,
  // before the lock itself is destroyed.
  std::lock_guard<std::recursive_mutex> guard(lock_);

  radioEffect.reset();
  if (FMOD::Channel* channel = getChannel()) {
    channel->setCallback(nullptr);
    forgetEndCallback(channel);
    // Without its end callback the channel's end would never take its
    // entry away: the channel is the voice client's again from now on.
    {
      std::lock_guard<std::mutex> mapGuard(channelClientLock());
      channelClientMap().erase(channel);
    }
    setChannel(nullptr);
  }

  const ClientId ids[] = {clientId, 0};
  if (muteOnRemoval == 0) {
    host.unmuteClients(host.getCurrentConnection(), ids, nullptr);
  } else {
    host.muteClients(host.getCurrentConnection(), ids, nullptr);
  }
  const HostVector origin{0.0f, 0.0f, 0.0f};
  host.setClient3DPosition(host.getCurrentConnection(), clientId, &origin, nullptr);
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

bool Player::heardOverRadio(Player* local) const {
  if (!transmitting || !local) return false;
  std::lock_guard<Player> guard(*local);
  // A deaf listener hears radio speakers as direct speech.
  if (local->deaf) return false;
  const std::vector<int>& received = local->frequencies;
  if (std::find(received.begin(), received.end(), frequency) == received.end()) return false;
  // A local user who transmits does not hear others on that frequency.
  return !(local->transmitting && local->frequency == frequency);
}

void Player::placeVoice(const HostVector& at) const {
  host.setClient3DPosition(host.getCurrentConnection(), clientId, &at, nullptr);
}

void Player::startSpeaking() {
  Player* local = localPlayer();
  const bool radio = heardOverRadio(local);
  talking = 1;
  FMOD::Channel* channel = getChannel();
  if (!channel) return;
  if (!radioEffect) radioEffect = std::make_unique<RadioDistortion>(audioSystem);
  if (radio && signalStrength > 0.0f && !radioEffect->IsOnChannel()) {
    radioEffect->AddToChannel(channel, listenerDeaf(local));
  }
  updateSpeaker();
}

void Player::updateSpeaker() {
  FMOD::Channel* channel = getChannel();
  if (!channel || !talking) return;

  Player* local = localPlayer();
  bool radio = heardOverRadio(local);
  float volume = directVolume;
  if (radio && signalStrength > 0.0f && radioVolume > 0.0f) {
    volume = radioVolume;
  } else {
    radio = false;
  }

  if (volume == 0.0f || !radio) {
    if (squawking) {
      playSquawk(kSquawkOff, engineVector(radioPosition));
      squawking = 0;
    }
    if (radioEffect && radioEffect->IsOnChannel()) radioEffect->RemoveFromChannel(channel);
    if (volume == 0.0f) {
      channel->setVolume(0.0f);
      return;
    }
  }

  if (radio && !radioEffect) {
    // Made now, put on the channel by the next update.
    radioEffect = std::make_unique<RadioDistortion>(audioSystem);
  } else if (radioEffect) {
    const bool on = radioEffect->IsOnChannel();
    if (!on && radio && signalStrength > 0.0f) {
      radioEffect->AddToChannel(channel, listenerDeaf(local));
    } else if (on && !radio) {
      radioEffect->RemoveFromChannel(channel);
    }
  }

  if (radio && radioEffect) {
    if (radioEffect->IsOnChannel()) {
      placeVoice(radioPosition);
      radioEffect->UpdateLevels(signalStrength, radioVolume, listenerDeaf(local));
      if (!squawking) {
        playSquawk(kSquawkOn, engineVector(radioPosition));
        squawking = 1;
      }
    }
  } else {
    placeVoice(position);
    channel->setVolume(directVolume);
  }
}

void Player::stopSpeaking() {
  FMOD::Channel* channel = getChannel();
  if (!channel) {
    // The voice's channel ended before the silence was reported: the spurt
    // stays for the next channel, but its squawk ends now, so that the next
    // reception begins with its own.
    if (squawking) playSquawk(kSquawkOff, engineVector(radioPosition));
    squawking = 0;
    return;
  }
  if (radioEffect && radioEffect->IsOnChannel()) radioEffect->RemoveFromChannel(channel);
  if (squawking) playSquawk(kSquawkOff, engineVector(radioPosition));
  setChannel(nullptr);
  squawking = 0;
  transmitting = 0;
  talking = 0;
}

}  // namespace vesk
