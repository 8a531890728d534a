#include "plugin/voice/RadioVoiceEffect.h"

namespace vesk {

namespace {
constexpr double kNoiseStep = static_cast<double>(kRadioNoiseRate) / kVoiceSampleRate;
const float kNoiseDrive = distortionDrive(1.0f);
const float kNoiseLowPass = lowPassCoefficient(kRadioNoiseCutOff, kVoiceSampleRate);
}  // namespace

void RadioVoiceEffect::voice(const RadioLevels& levels, const float* in, float* out, int count) {
  // No state from sample to sample: the compiler can do several at a time.
  const float drive = distortionDrive(levels.distortion);
  const float volume = levels.voice;
  for (int i = 0; i < count; ++i) out[i] = distortSample(drive, in[i]) * volume;
}

void RadioVoiceEffect::noise(float* out, int count) {
  // The state is copied into locals, which the output cannot alias: they
  // stay in registers.
  HeldNoise oscillator = oscillator_;
  OnePoleLowPass lowPass = lowPass_;
  for (int i = 0; i < count; ++i) {
    out[i] = lowPass.next(kNoiseLowPass, distortSample(kNoiseDrive, oscillator.next(kNoiseStep)));
  }
  oscillator_ = oscillator;
  lowPass_ = lowPass;
}

}  // namespace vesk
