/*
 * Gives the engine its 3D distance gain for voice channels that the channel map holds, and leaves
 * every other channel to the engine by answering kRolloffGainNotOurs. For each mapped channel it
 * builds a curve with attenuateByAmplitude and reads the gain at that distance with curveGain.
 */
#include "plugin/voice/DistanceRolloff.h"

#include <algorithm>
#include <cmath>

#include "plugin/core/LogFile.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/EngineHooks.h"

namespace vesk {

namespace {
constexpr int kWaveSamples = 1024;

// An engine that refuses the read leaves the buffer as it was: silence then.
void readWaveData(FMOD::Channel* channel, float* samples, int side) {
  // The engine's two output sides, 0 and 1, are read one call each.
  if (channel->getWaveData(samples, kWaveSamples, side) != FMOD_OK) std::fill_n(samples, kWaveSamples, 0.0f);
}
}  // namespace

const CurvePoint defaultCurve[kCurvePoints] = {
    {0.0f, 1.0f, 0.0f},    {5.0f, 1.0f, 0.0f},    {10.0f, 0.9f, 0.0f},   {15.0f, 0.7f, 0.0f},
    {25.0f, 0.1f, 0.0f},   {35.0f, 0.04f, 0.0f},  {50.0f, 0.02f, 0.0f},  {60.0f, 0.012f, 0.0f},
    {75.0f, 0.011f, 0.0f}, {80.0f, 0.0f, 0.0f},   {80.1f, 0.0f, 0.0f},   {80.2f, 0.0f, 0.0f},
};

float attenuateByAmplitude(CurvePoint* curve, float volume, FMOD::Channel* channel, float /*distance*/) {
  float fLeftWaveData[kWaveSamples];
  float fRightWaveData[kWaveSamples];
  float fMonoWaveData[kWaveSamples];
  readWaveData(channel, fLeftWaveData, 0);
  readWaveData(channel, fRightWaveData, 1);

  float peak = 0.0f;
  for (int i = 0; i < kWaveSamples; ++i) {
    // Each mono sample is the mean of the two sides. The peak is the highest mono value, which is
    // then logged in decibels.
    fMonoWaveData[i] = (fLeftWaveData[i] + fRightWaveData[i]) / 2.0f;
    peak = std::max(peak, fMonoWaveData[i]);
  }
  logFromAudioThread("Amplitude: %f", 20.0 * std::log10(static_cast<double>(peak)) + 0.0);

  // The curve handed back is defaultCurve, point for point, and the volume is returned unchanged.
  std::copy(defaultCurve, defaultCurve + kCurvePoints, curve);
  return volume;
}

float VESK_ENGINE_CALL distanceRolloff(FMOD_CHANNEL* handle, float distance) {
  EngineCallbackScope running;
  // Outside an admitted callback scope, the engine keeps its own rolloff.
  if (!running.admitted()) return kRolloffGainNotOurs;
  // A null handle gets silence.
  if (!handle) return 0.0f;
  FMOD::Channel* channel = FMOD::Channel::fromHandle(handle);
  if (!channelClientMap().contains(channel)) return kRolloffGainNotOurs;
  CurvePoint Amplified_Curve[kCurvePoints];
  attenuateByAmplitude(Amplified_Curve, 1.0f, channel, distance);
  return curveGain(Amplified_Curve, distance);
}

float curveGain(const CurvePoint* curve, float distance) {
  std::size_t i = 0;
  while (i < kCurvePoints - 1 && distance > curve[i].distance) ++i;
  return curve[i].gain;
}

}  // namespace vesk
