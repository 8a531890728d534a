/*
 * Passes one 10-ms frame of a remote voice through the plugin's two playback events and reads from
 * what comes back how it was heard. play turns the float voice into 16-bit samples and lets the
 * plugin edit them as mono. It copies the result to both front channels for the post-process
 * event, then turns the channels left set in the fill mask back into floats. levelsOf turns the
 * summed powers into placed gains, and probeTone makes a test voice.
 */
#include "standins/voiceclient/VoiceFrames.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::sim {

namespace {

constexpr unsigned kFrontLeft = 0x1;
constexpr unsigned kFrontRight = 0x2;
constexpr float kFullScale = 32767.0f;

// Clamped to [-1, 1] and rounded: 0.5 gives 16384, 1.5 gives 32767, -1 gives -32767.
short toSample(float value) { return static_cast<short>(std::lround(std::clamp(value, -1.0f, 1.0f) * kFullScale)); }

}  // namespace

FrameHearing VoiceFrames::play(ClientId client, const float* voice, float* out) {
  short decoded[kFrameSamples];
  // decoded keeps the frame as it was before the first event, to tell whether the plugin changed
  // it.
  for (int i = 0; i < kFrameSamples; ++i) decoded[i] = mono_[i] = toSample(voice[i]);
  plugin_.onEditPlaybackVoiceDataEvent(connection_, client, mono_, kFrameSamples, 1);
  bool changed = false;
  double voicePower = 0.0;  // of the voice as the placement gets it
  for (int i = 0; i < kFrameSamples; ++i) {
    changed = changed || mono_[i] != decoded[i];
    voicePower += static_cast<double>(mono_[i]) * mono_[i];
  }

  for (int i = 0; i < kFrameSamples; ++i) placed_[i * kChannels] = placed_[i * kChannels + 1] = mono_[i];
  static constexpr unsigned kSpeakers[kChannels] = {kFrontLeft, kFrontRight};
  unsigned fillMask = kFrontLeft | kFrontRight;
  plugin_.onEditPostProcessVoiceDataEvent(connection_, client, placed_, kFrameSamples, kChannels, kSpeakers, &fillMask);

  FrameHearing hearing;
  hearing.voicePower = voicePower;
  double power[kChannels] = {};
  for (int i = 0; i < kFrameSamples * kChannels; ++i) {
    const int channel = i % kChannels;
    // Bit n of the fill mask keeps channel n; a cleared bit makes that channel silent.
    const bool sounds = (fillMask >> channel & 1u) != 0;
    out[i] = sounds ? placed_[i] / kFullScale : 0.0f;
    if (sounds) power[channel] += static_cast<double>(placed_[i]) * placed_[i];
  }
  // With every channel cleared the frame counts as unheard: heard stays "none" and only voicePower
  // is set.
  if (fillMask == 0) return hearing;
  hearing.heard = changed ? "radio" : "direct";
  hearing.leftPower = power[0];
  hearing.rightPower = power[1];
  return hearing;
}

// A root power ratio: voicePower 100 with 100 on each channel gives gain about 1.414 and 1 on each
// side, as an unchanged frame copied to both channels does.
PlacedLevels levelsOf(double voicePower, double leftPower, double rightPower) {
  if (voicePower <= 0.0) return {};
  return {static_cast<float>(std::sqrt((leftPower + rightPower) / voicePower)),
          static_cast<float>(std::sqrt(leftPower / voicePower)), static_cast<float>(std::sqrt(rightPower / voicePower))};
}

void probeTone(std::size_t from, float* samples) {
  constexpr double kTone = 440.0;
  constexpr double kLevel = 0.3;
  for (int i = 0; i < VoiceFrames::kFrameSamples; ++i) {
    // Time runs from the absolute sample index, so consecutive frames continue the sine without a
    // phase jump.
    const double t = static_cast<double>(from + static_cast<std::size_t>(i)) / VoiceFrames::kRate;
    samples[i] = static_cast<float>(kLevel * std::sin(2.0 * std::numbers::pi * kTone * t));
  }
}

}  // namespace vesk::sim
