#include "plugin/voice/VoicePlacement.h"

#include "plugin/voice/DspUnits.h"

namespace vesk {

namespace {

constexpr int kNone = -1;

// The channel of each speaker that placement uses, kNone where the layout
// has none.
struct Layout {
  int frontLeft = kNone, frontRight = kNone, centre = kNone, rearLeft = kNone, rearRight = kNone;
};

Layout layoutOf(int channels, const unsigned* speakers) {
  Layout layout;
  int backLeft = kNone, backRight = kNone, sideLeft = kNone, sideRight = kNone;
  for (int channel = 0; channel < channels; ++channel) {
    const unsigned speaker = speakers ? speakers[channel] : 1u << channel;
    int* slot = speaker == kSpeakerFrontLeft    ? &layout.frontLeft
                : speaker == kSpeakerFrontRight  ? &layout.frontRight
                : speaker == kSpeakerFrontCentre ? &layout.centre
                : speaker == kSpeakerBackLeft    ? &backLeft
                : speaker == kSpeakerBackRight   ? &backRight
                : speaker == kSpeakerSideLeft    ? &sideLeft
                : speaker == kSpeakerSideRight   ? &sideRight
                                                 : nullptr;
    if (slot && *slot == kNone) *slot = channel;
  }
  if (backLeft != kNone && backRight != kNone) {
    layout.rearLeft = backLeft;
    layout.rearRight = backRight;
  } else if (sideLeft != kNone && sideRight != kNone) {
    layout.rearLeft = sideLeft;
    layout.rearRight = sideRight;
  }
  return layout;
}

void put(ChannelGains& gains, int channel, float gain) {
  gains.gain[channel] = gain;
  gains.fillMask |= 1u << channel;
}

}  // namespace

ChannelGains placementGains(float gain, const RelativePosition& position, int channels, const unsigned* speakers) {
  ChannelGains gains;
  channels = std::min(channels, kMaxPlacedChannels);
  if (gain <= 0.0f || channels <= 0) return gains;
  if (channels == 1) {
    put(gains, 0, gain);
    return gains;
  }
  const Layout layout = layoutOf(channels, speakers);
  if (layout.frontLeft == kNone || layout.frontRight == kNone) {
    put(gains, layout.centre != kNone ? layout.centre : 0, gain);
    return gains;
  }

  const double x = position.x, y = position.y, z = position.z;
  const double distance = std::sqrt(x * x + y * y + z * z);
  const PanPair sides = equalPowerPan(distance > 0.0 ? x / distance : 0.0);
  float front = gain;
  if (layout.rearLeft != kNone) {
    const PanPair depth = equalPowerPan(distance > 0.0 ? y / distance : 1.0);
    front = gain * depth.positive;
    const float rear = gain * depth.negative;
    put(gains, layout.rearLeft, rear * sides.negative);
    put(gains, layout.rearRight, rear * sides.positive);
  }
  put(gains, layout.frontLeft, front * sides.negative);
  put(gains, layout.frontRight, front * sides.positive);
  return gains;
}

void writeRamped(const RampEnd& from, const RampEnd& to, const float* noise, short* out, int count, int channels,
                 int offset, int total) {
  const float step = 1.0f / static_cast<float>(total);
  const float first = static_cast<float>(offset + 1);
  // One voice serves both ends when they share it or one end has none.
  const bool shared = from.voice == to.voice || !from.voice || !to.voice;
  const float* voice = from.voice ? from.voice : to.voice;
  // A channel at a time: each loop is a few instructions a sample.
  for (int c = 0; c < channels; ++c) {
    short* column = out + c;
    const float a = c < kMaxPlacedChannels && from.voice ? from.voiceGains.gain[c] : 0.0f;
    const float b = c < kMaxPlacedChannels && to.voice ? to.voiceGains.gain[c] : 0.0f;
    const float na = c < kMaxPlacedChannels && noise ? from.noiseGains.gain[c] : 0.0f;
    const float nb = c < kMaxPlacedChannels && noise ? to.noiseGains.gain[c] : 0.0f;
    if (a == 0.0f && b == 0.0f && na == 0.0f && nb == 0.0f) {
      for (int i = 0; i < count; ++i) column[static_cast<std::ptrdiff_t>(i) * channels] = 0;
      continue;
    }
    const float da = b - a, dn = nb - na;
    if (shared && !noise) {
      for (int i = 0; i < count; ++i) {
        const float r = (first + static_cast<float>(i)) * step;
        column[static_cast<std::ptrdiff_t>(i) * channels] = toPcm16(voice[i] * (a + r * da));
      }
    } else if (shared) {
      for (int i = 0; i < count; ++i) {
        const float r = (first + static_cast<float>(i)) * step;
        const float v = voice ? voice[i] * (a + r * da) : 0.0f;
        column[static_cast<std::ptrdiff_t>(i) * channels] = toPcm16(v + noise[i] * (na + r * dn));
      }
    } else {
      for (int i = 0; i < count; ++i) {
        const float r = (first + static_cast<float>(i)) * step;
        const float n = noise ? noise[i] * (na + r * dn) : 0.0f;
        column[static_cast<std::ptrdiff_t>(i) * channels] =
            toPcm16(from.voice[i] * (a - r * a) + to.voice[i] * (r * b) + n);
      }
    }
  }
}

}  // namespace vesk
