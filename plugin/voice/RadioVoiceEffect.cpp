#include "plugin/voice/RadioVoiceEffect.h"

#include <limits>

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

void RadioVoiceEffect::voice(const RadioLevels& from, const RadioLevels& to, const float* in, float* out, int count,
                             int offset, int total) {
  const float step = 1.0f / static_cast<float>(total);
  const float first = static_cast<float>(offset + 1) * step;
  const float fromDrive = distortionDrive(from.distortion), driveChange = distortionDrive(to.distortion) - fromDrive;
  const float volumeChange = to.voice - from.voice;
  float drive = fromDrive + first * driveChange, volume = from.voice + first * volumeChange;
  const float driveStep = step * driveChange, volumeStep = step * volumeChange;
  for (int i = 0; i < count; ++i) {
    out[i] = distortSample(drive, in[i]) * volume;
    drive += driveStep;
    volume += volumeStep;
  }
}

void RadioVoiceEffect::noise(float* out, int count) {
  // The state is copied into locals, which the output cannot alias: they
  // stay in registers.
  HeldNoise oscillator = oscillator_;
  OnePoleLowPass lowPass = lowPass_;
  // A held value is distorted once, not at every sample it is held for:
  // the division is most of the loop's work.
  float held = std::numeric_limits<float>::quiet_NaN();  // unlike any value
  float shaped = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float value = oscillator.next(kNoiseStep);
    if (value != held) {
      held = value;
      shaped = distortSample(kNoiseDrive, value);
    }
    out[i] = lowPass.next(kNoiseLowPass, shaped);
  }
  oscillator_ = oscillator;
  lowPass_ = lowPass;
}

}  // namespace vesk
