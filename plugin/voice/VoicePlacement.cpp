/*
 * Computes per-channel gains for one mono voice and writes ramped, interleaved 16-bit frames from
 * them. placementGains uses layoutOf to find the front, centre and rear channels, pans by the
 * source's direction, and records each channel it sets in the fill mask through put. Those gain
 * sets fill the two RampEnd values that writeRamped interpolates linearly, sample by sample,
 * before converting with toPcm16.
 */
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

// Scans channels in order and keeps the first channel carrying each of the seven recognised bits,
// ignoring any other bit. Rear speakers count only as a pair: back left and right when both exist,
// else side left and right, so a layout with back left alone has no rear.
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
  // Channels past the fill mask's 32 bits are never placed.
  channels = std::min(channels, kMaxPlacedChannels);
  if (gain <= 0.0f || channels <= 0) return gains;
  if (channels == 1) {
    put(gains, 0, gain);
    return gains;
  }
  const Layout layout = layoutOf(channels, speakers);
  // Without a full front pair there is nothing to pan across, so the whole gain goes to the centre
  // channel if there is one, else to channel 0.
  if (layout.frontLeft == kNone || layout.frontRight == kNone) {
    put(gains, layout.centre != kNone ? layout.centre : 0, gain);
    return gains;
  }

  const double x = position.x, y = position.y, z = position.z;
  const double distance = std::sqrt(x * x + y * y + z * z);
  // Only the direction matters, not the distance: a source at (3, 4, 0) pans with p = 0.6, the
  // positive share going to the right channels, and a source at the listener's place pans with p =
  // 0.
  const PanPair sides = equalPowerPan(distance > 0.0 ? x / distance : 0.0);
  float front = gain;
  if (layout.rearLeft != kNone) {
    // Front and back split the same way from y, with a source at the listener's place taking q = 1
    // (ahead). The rear pair then gets the rear share, split left and right by the same sides as
    // the front.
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
  // The share of the way one sample moves, and where the first one is.
  const float step = 1.0f / static_cast<float>(total);
  // In a 480-sample frame written at offset 0, first = 1/480, and after 480 steps the gain reaches
  // the to end exactly. A second part at offset 240 starts at 241/480.
  const float first = static_cast<float>(offset + 1) * step;
  // One voice serves both ends when they share it or one end has none.
  const bool shared = from.voice == to.voice || !from.voice || !to.voice;
  const float* voice = from.voice ? from.voice : to.voice;
  // A channel at a time, each case a loop of its own: a few instructions a
  // sample, no test inside. Gains move by a fixed step a sample.
  for (int c = 0; c < channels; ++c) {
    short* column = out + c;
    auto fill = [column, count, channels](auto sample) {
      for (int i = 0; i < count; ++i) column[static_cast<std::ptrdiff_t>(i) * channels] = toPcm16(sample(i));
    };
    const bool placed = c < kMaxPlacedChannels;
    const float a = placed && from.voice ? from.voiceGains.gain[c] : 0.0f;
    const float b = placed && to.voice ? to.voiceGains.gain[c] : 0.0f;
    const float na = placed && noise ? from.noiseGains.gain[c] : 0.0f;
    const float nb = placed && noise ? to.noiseGains.gain[c] : 0.0f;
    const bool voiced = a != 0.0f || b != 0.0f, noisy = na != 0.0f || nb != 0.0f;
    float g = a + first * (b - a), gStep = step * (b - a);  // the shared voice's gain
    float n = na + first * (nb - na), nStep = step * (nb - na);
    if (!voiced && !noisy) {
      fill([](int) { return 0.0f; });
    } else if (!shared) {
      // Two voices: one fades out as the other fades in.
      float out = a - first * a, outStep = -step * a, in = first * b, inStep = step * b;
      fill([&](int i) {
        const float sample = from.voice[i] * out + to.voice[i] * in + (noisy ? noise[i] * n : 0.0f);
        out += outStep;
        in += inStep;
        n += nStep;
        return sample;
      });
    } else if (gStep == 0.0f && nStep == 0.0f) {  // the same gains all through: the usual frame
      if (!noisy) {
        fill([&](int i) { return voice[i] * a; });
      } else if (!voiced) {
        fill([&](int i) { return noise[i] * na; });
      } else {
        fill([&](int i) { return voice[i] * a + noise[i] * na; });
      }
    } else if (!noisy) {
      fill([&](int i) {
        const float sample = voice[i] * g;
        g += gStep;
        return sample;
      });
    } else if (!voiced) {
      fill([&](int i) {
        const float sample = noise[i] * n;
        n += nStep;
        return sample;
      });
    } else {
      fill([&](int i) {
        const float sample = voice[i] * g + noise[i] * n;
        g += gStep;
        n += nStep;
        return sample;
      });
    }
  }
}

}  // namespace vesk
