#pragma once

// The distance gain of the voice client's 3D channels. For a known speaker's
// channel (in channelClientMap) it is a fixed step curve: the first point
// whose distance is not smaller than the given one decides, without
// interpolation. Every other channel keeps full gain. Each evaluation of a
// known speaker also logs the peak amplitude of the speaker's output.
//
// Installed on the engine system of every known speaker's channel; the
// engine calls it on its own thread, maybe under the engine's own lock, for
// every 3D channel of the system. It takes no lock, allocates nothing and
// waits for nothing: the map is read without a lock, and the amplitude
// line goes through the log's audio-thread cells.

#include <cstddef>

#include "plugin/voice/AudioEngine.h"

namespace vesk {

struct CurvePoint {
  float distance;  // the upper end of the step, in the game's units
  float gain;
  float unused;
};

constexpr std::size_t kCurvePoints = 12;
extern const CurvePoint defaultCurve[kCurvePoints];

// The step curve's gain at the distance: the first of the kCurvePoints
// points whose distance is not smaller than it decides, without
// interpolation; beyond the last point, the last point's gain. Pure, any
// thread. Both voice paths (the engine's callback and the plugin's own for
// voice frames) take their gain from it.
float curveGain(const CurvePoint* curve, float distance);
inline float distanceGain(float distance) { return curveGain(defaultCurve, distance); }

// Full gain: the engine's own answer for channels without a curve. Every
// channel that is not a known speaker's gets it, and so does every channel
// when the callback comes before the plugin admits callbacks or after it
// has withdrawn from the engine (a late call: the engine read the address
// before).
constexpr float kRolloffGainNotOurs = 1.0f;

// The engine's 3D rolloff callback: the gain for the channel at the
// distance; 0.0 for a null channel.
float VESK_ENGINE_CALL distanceRolloff(FMOD_CHANNEL* channel, float distance);

// Reads the channel's latest 1024 output samples of both sides, logs the
// peak of their mono mix as "Amplitude: %f" in decibels, copies
// defaultCurve into curve and returns volume unchanged. The distance is not
// used.
float attenuateByAmplitude(CurvePoint* curve, float volume, FMOD::Channel* channel, float distance);

}  // namespace vesk
