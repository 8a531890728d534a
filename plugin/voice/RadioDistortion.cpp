#include "plugin/voice/RadioDistortion.h"

#include "plugin/core/LogFile.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/RadioLevels.h"

namespace vesk {

namespace {

constexpr float kOscillatorWaveform = 50.0f;

// A step that must succeed: false (logged) when the engine refused it.
bool succeeded(FMOD_RESULT result) {
  if (result == FMOD_OK) return true;
  logFmodError(result);
  return false;
}

// A step on the speaker's voice channel, which the engine may end at any
// moment, also between its look-up and this call: then its handle is
// invalid or the channel stolen, no fault of ours, and its end is logged
// once where its record lets it go. False in every case of failure.
bool voiceStepSucceeded(FMOD_RESULT result) {
  if (result == FMOD_ERR_INVALID_HANDLE || result == FMOD_ERR_CHANNEL_STOLEN) return false;
  return succeeded(result);
}

}  // namespace

RadioDistortion::RadioDistortion(FMOD::System*) {}

// A chain whose voice channel the engine no longer resolves is off, but its
// units and its oscillator channel still exist: they go too, or the
// oscillator would go on sounding.
RadioDistortion::~RadioDistortion() {
  if (holdsEngineObjects()) RemoveFromChannel(nullptr);
}

bool RadioDistortion::holdsEngineObjects() const {
  return voiceDistortion_ || oscillator_ || oscillatorDistortion_ || oscillatorLowPass_ || oscillatorChannel_;
}

FMOD::Channel* RadioDistortion::GetChannel() {
  if (!system_ || channelIndex_ < 0 || engineSystemShutDown(system_)) return nullptr;
  if (channelEndReported(system_, channelIndex_)) return nullptr;
  FMOD::Channel* channel = nullptr;
  return system_->getChannel(channelIndex_, &channel) == FMOD_OK ? channel : nullptr;
}

bool RadioDistortion::IsOnChannel() { return GetChannel() != nullptr; }

void RadioDistortion::AddToChannel(FMOD::Channel* channel, bool listenerDeaf) {
  if (IsOnChannel()) return;
  if (!channel) {
    log("RadioDistortion::AddToChannel() : Null channel passed");
    return;
  }
  if (holdsEngineObjects()) RemoveFromChannel(nullptr);  // what is left of a chain whose voice ended
  // Without the voice's index the chain could never be found on it again,
  // nor taken off: it is not built, and the next update tries again.
  if (!voiceStepSucceeded(channel->getIndex(&channelIndex_))) {
    channelIndex_ = -1;
    return;
  }
  channel->getSystemObject(&system_);
  if (!system_) return;

  if (!succeeded(system_->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &voiceDistortion_))) return;
  if (!succeeded(voiceDistortion_->setParameter(0, 0.0f))) return;
  voiceDistortion_->setBypass(false);

  if (!succeeded(system_->createDSPByType(FMOD_DSP_TYPE_OSCILLATOR, &oscillator_))) return;
  if (!succeeded(oscillator_->setParameter(0, kOscillatorWaveform))) return;
  if (!succeeded(oscillator_->setParameter(1, kRadioNoiseRate))) return;

  if (!succeeded(system_->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &oscillatorDistortion_))) return;
  if (!succeeded(oscillatorDistortion_->setParameter(0, 1.0f))) return;

  if (!succeeded(system_->createDSPByType(lowPassDspType(system_), &oscillatorLowPass_))) return;
  if (!succeeded(oscillatorLowPass_->setParameter(0, kRadioNoiseCutOff))) return;

  FMOD::Channel* voice = GetChannel();
  if (voice && !voiceStepSucceeded(voice->addDSP(voiceDistortion_, nullptr))) return;

  if (!succeeded(system_->playDSP(FMOD_CHANNEL_FREE, oscillator_, false, &oscillatorChannel_))) return;
  if (!succeeded(oscillatorChannel_->getIndex(&oscillatorIndex_))) {
    // A noise channel that could not be found again could not be stopped
    // later: it stops while its handle is sure to be its own.
    oscillatorChannel_->stop();
    oscillatorChannel_ = nullptr;
    oscillatorIndex_ = -1;
    return;
  }
  if (!succeeded(oscillatorChannel_->addDSP(oscillatorDistortion_, nullptr))) return;
  if (!succeeded(oscillatorChannel_->addDSP(oscillatorLowPass_, nullptr))) return;

  if (listenerDeaf && voice) voice->setVolume(0.0f);
}

// Units and channels of a system the host has shut down went with it.
void RadioDistortion::RemoveFromChannel(FMOD::Channel*) {
  const bool engineGone = system_ && engineSystemShutDown(system_);
  for (FMOD::DSP** unit : {&voiceDistortion_, &oscillator_, &oscillatorDistortion_, &oscillatorLowPass_}) {
    if (*unit && !engineGone) succeeded((*unit)->release());
    *unit = nullptr;
  }
  if (oscillatorChannel_ && !engineGone && channelStillAt(system_, oscillatorIndex_, oscillatorChannel_)) {
    // The noise must not outlive the chain: an engine that cannot tell
    // whether it plays is told to stop it, and one that refuses to stop it
    // is told to silence it.
    bool playing = false;
    if (oscillatorChannel_->isPlaying(&playing) != FMOD_OK || playing) {
      if (!succeeded(oscillatorChannel_->stop())) oscillatorChannel_->setVolume(0.0f);
    }
  }
  oscillatorChannel_ = nullptr;
  oscillatorIndex_ = -1;
  system_ = nullptr;
  channelIndex_ = -1;
}

void RadioDistortion::silence(FMOD::Channel* voice) {
  voice->setVolume(0.0f);
  if (oscillatorChannel_) oscillatorChannel_->setVolume(0.0f);
}

void RadioDistortion::UpdateLevels(float signal, float volume, bool listenerDeaf) {
  FMOD::Channel* voice = GetChannel();
  if (!voice) return;
  const RadioLevels levels = radioLevels(signal, volume, listenerDeaf);
  if (levels.silent) {
    silence(voice);
    return;
  }
  if (!voiceDistortion_ || voiceDistortion_->setParameter(0, levels.distortion) != FMOD_OK) return;
  voice->setVolume(levels.voice);
  if (oscillatorChannel_) oscillatorChannel_->setVolume(levels.noise);
  for (FMOD::DSP* unit : {voiceDistortion_, oscillator_, oscillatorDistortion_, oscillatorLowPass_}) {
    if (!unit || unit->setBypass(false) != FMOD_OK) return;
  }
}

}  // namespace vesk
