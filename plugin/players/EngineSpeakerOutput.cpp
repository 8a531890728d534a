#include <atomic>
#include <mutex>

#include "plugin/players/SpeakerOutput.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/EngineHooks.h"

namespace vesk {

namespace {

void placeVoice(const Player& speaker, const HostVector& at) {
  voiceClient().setClientVoicePosition(voiceClient().currentConnection(), speaker.clientId, &at);
}

// The voice client's audio engine: the speaker's voice channel, the radio
// effect chain on it, and the voice's position through the host.
class EngineSpeakerOutput final : public SpeakerOutput {
 public:
  bool reaches(Player& speaker) override { return speaker.getChannel() != nullptr; }

  // Each call resolves the channel once: it may end at any moment, also
  // between reaches() and the call.
  void startSpurt(Player& speaker, Player* local) override {
    FMOD::Channel* channel = speaker.getChannel();
    if (!channel) return;
    if (!speaker.radioEffect) speaker.radioEffect = std::make_unique<RadioDistortion>(speaker.audioSystem);
    if (heardOverRadio(speaker, local) && speaker.signalStrength > 0.0f && !speaker.radioEffect->IsOnChannel()) {
      speaker.radioEffect->AddToChannel(channel, listenerDeaf(local));
    }
  }

  bool apply(Player& speaker, Hearing hearing, Player* local) override {
    FMOD::Channel* channel = speaker.getChannel();
    if (!channel) return false;
    std::unique_ptr<RadioDistortion>& chain = speaker.radioEffect;
    if (hearing != Hearing::Radio) {
      if (chain && chain->IsOnChannel()) chain->RemoveFromChannel(channel);
      if (hearing == Hearing::None) {
        channel->setVolume(0.0f);
      } else {
        placeVoice(speaker, speaker.position);
        // Looked up again: the channel may have ended while the host placed
        // the voice.
        if (FMOD::Channel* placed = speaker.getChannel()) placed->setVolume(speaker.directVolume);
      }
      return false;
    }
    if (!chain) {
      // Made now, put on the channel by the next update.
      chain = std::make_unique<RadioDistortion>(speaker.audioSystem);
      return false;
    }
    if (!chain->IsOnChannel()) chain->AddToChannel(channel, listenerDeaf(local));
    if (!chain->IsOnChannel()) return false;
    placeVoice(speaker, speaker.radioPosition);
    chain->UpdateLevels(speaker.signalStrength, speaker.radioVolume, listenerDeaf(local));
    return true;
  }

  void silence(Player& speaker) override {
    if (FMOD::Channel* channel = speaker.getChannel()) channel->setVolume(0.0f);
  }

  void endSpurt(Player& speaker) override {
    if (speaker.radioEffect && speaker.radioEffect->IsOnChannel()) {
      speaker.radioEffect->RemoveFromChannel(speaker.getChannel());
    }
    speaker.setChannel(nullptr);
  }

  // A channel is silenced when the voice client creates it.
  void declared(ClientId) override {}

  // The voice client plays no client it muted.
  void clientMuted(ClientId, bool) override {}

  void released(Player& speaker) override {
    speaker.radioEffect.reset();
    FMOD::Channel* channel = speaker.getChannel();
    if (!channel) return;
    channel->setCallback(nullptr);
    forgetEndCallback(channel);
    // Without its end callback the channel's end would never take its
    // entry away: the channel is the voice client's again from now on.
    {
      std::lock_guard<std::mutex> mapGuard(channelClientLock());
      channelClientMap().erase(channel);
    }
    speaker.setChannel(nullptr);
  }
};

std::atomic<SpeakerOutput*> gOutput{nullptr};

}  // namespace

SpeakerOutput& engineSpeakerOutput() {
  static EngineSpeakerOutput output;
  return output;
}

SpeakerOutput& speakerOutput() {
  SpeakerOutput* output = gOutput.load();
  return output ? *output : engineSpeakerOutput();
}

void setSpeakerOutput(SpeakerOutput* output) { gOutput.store(output); }

void muteInVoiceClient(ConnectionHandle connection, const ClientId* zeroTerminatedIds, bool muted) {
  if (muted) {
    voiceClient().muteClients(connection, zeroTerminatedIds);
  } else {
    voiceClient().unmuteClients(connection, zeroTerminatedIds);
  }
  SpeakerOutput& output = speakerOutput();
  for (const ClientId* id = zeroTerminatedIds; *id != 0; ++id) output.clientMuted(*id, muted);
}

}  // namespace vesk
