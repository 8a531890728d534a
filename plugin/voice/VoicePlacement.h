#pragma once

// Places one speaker's mono voice on the listener's output channels, in the
// plugin's own voice path: the client's placed frame is overwritten, so its
// own 3D placement never acts on top of ours.
//
// The rules: equal-power left/right from p = x / |d| (as the simulated
// engine pans); with back speakers (or, without them, side speakers) also
// equal-power front/back from q = y / |d|, a source at the listener's place
// counting as ahead. The centre and the low-frequency channel stay silent:
// the front pair already makes the centre, and voice has nothing for the
// subwoofer. One output channel gets the voice unpanned at the gain; a
// layout without a front pair gets it unpanned on its centre, or else its
// first channel.
//
// Pure functions; any thread; nothing allocates.

#include <algorithm>
#include <cmath>

namespace vesk {

// A speaker's position relative to the listener as the game sends it: x to
// the listener's right, y ahead, z up.
struct RelativePosition {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The voice client's speaker bits, one per output channel.
constexpr unsigned kSpeakerFrontLeft = 0x1;
constexpr unsigned kSpeakerFrontRight = 0x2;
constexpr unsigned kSpeakerFrontCentre = 0x4;
constexpr unsigned kSpeakerBackLeft = 0x10;
constexpr unsigned kSpeakerBackRight = 0x20;
constexpr unsigned kSpeakerSideLeft = 0x200;
constexpr unsigned kSpeakerSideRight = 0x400;

// The fill mask has one bit per channel: channels beyond it are not ours
// to fill and stay silent.
constexpr int kMaxPlacedChannels = 32;

// A source's gain on each output channel, and the fill mask bits (bit i for
// channel i) of the channels it sounds on.
struct ChannelGains {
  float gain[kMaxPlacedChannels] = {};
  unsigned fillMask = 0;
};

// Where a source at position sounds at gain on an output of channels
// channels; speakers gives each channel's speaker bit (null: channel i is
// speaker 1 << i, the usual order). A gain of 0 or less sounds nowhere.
ChannelGains placementGains(float gain, const RelativePosition& position, int channels, const unsigned* speakers);

// One end of a frame's ramp: a voice (null: none) at its gains on each
// channel, and the noise at its own.
struct RampEnd {
  const float* voice = nullptr;
  ChannelGains voiceGains;
  ChannelGains noiseGains;
};

// Writes count frames of channels interleaved channels into out, moving
// linearly across the frame from one end to the other, so that a change
// of gain, place or sound never jumps: sample i is (1 - r) from + r to
// with r = (offset + i + 1) / total (a frame written in parts gives each
// part's offset in the whole frame of total samples), each end being its
// voice at its voice gains plus noise (null: none) at its noise gains.
// Saturated to 16 bits. Both ends alike give a frame at those gains.
void writeRamped(const RampEnd& from, const RampEnd& to, const float* noise, short* out, int count, int channels,
                 int offset, int total);

// 16-bit samples and full scale +-1: beyond full scale saturates, never
// wraps. Rounds half away from zero without a library call (this runs for
// every sample of every channel).
inline float fromPcm16(short sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); }
inline short toPcm16(float value) {
  const float scaled = std::min(std::max(value * 32768.0f, -32768.0f), 32767.0f);  // no branch, unlike std::clamp
  return static_cast<short>(static_cast<int>(scaled + std::copysign(0.5f, scaled)));
}

}  // namespace vesk
