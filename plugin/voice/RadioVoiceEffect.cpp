#include "plugin/voice/RadioVoiceEffect.h"

#include <algorithm>

namespace vesk {

namespace {
constexpr double kNoiseStep = static_cast<double>(kRadioNoiseRate) / kVoiceSampleRate;
const float kNoiseDrive = distortionDrive(1.0f);
const float kNoiseLowPass = lowPassCoefficient(kRadioNoiseCutOff, kVoiceSampleRate);
}  // namespace

void RadioVoiceEffect::process(const RadioLevels& levels, float* voice, float* noise, int count) {
  if (levels.silent) {
    std::fill_n(voice, count, 0.0f);
    std::fill_n(noise, count, 0.0f);
    return;
  }
  // Two loops: the voice's has no state from sample to sample, so the
  // compiler can do it several samples at a time. The levels and the
  // noise's state are copied into locals, which the output cannot alias:
  // they stay in registers.
  const float drive = distortionDrive(levels.distortion);
  const float voiceVolume = levels.voice, noiseVolume = levels.noise;
  for (int i = 0; i < count; ++i) voice[i] = distortSample(drive, voice[i]) * voiceVolume;
  HeldNoise oscillator = oscillator_;
  OnePoleLowPass lowPass = lowPass_;
  for (int i = 0; i < count; ++i) {
    noise[i] = lowPass.next(kNoiseLowPass, distortSample(kNoiseDrive, oscillator.next(kNoiseStep))) * noiseVolume;
  }
  oscillator_ = oscillator;
  lowPass_ = lowPass;
}

}  // namespace vesk
