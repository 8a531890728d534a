#pragma once

// The effect units' formulas, one implementation for the plugin's own voice
// path and for the simulated engine, so that a listener of either sounds
// alike (docs/simulated-engine.md, "Effect units"). Mono float samples,
// full scale +-1; the caller gives the sample rate. Header only, so that the
// engine module builds them without the plugin's library. No state is
// shared: each stateful unit is one object, used by one thread at a time.
// Nothing here allocates, locks or blocks.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vesk {

namespace dspunits {
constexpr double kPi = 3.14159265358979323846;
}  // namespace dspunits

// Soft clipping, y = (1 + k) x / (1 + k |x|). The drive k = 2 L / (1 - L)
// comes from the level L (0 to 1, held at 0.999 so that k stays finite);
// level 0 leaves x as it is.
inline float distortionDrive(float level) {
  const float held = std::clamp(level, 0.0f, 0.999f);
  return 2.0f * held / (1.0f - held);
}
inline float distortSample(float drive, float x) { return (1.0f + drive) * x / (1.0f + drive * std::fabs(x)); }
inline void distort(float level, float* samples, int count) {
  const float drive = distortionDrive(level);
  for (int i = 0; i < count; ++i) samples[i] = distortSample(drive, samples[i]);
}

// Noise as the oscillator makes it: a new value, uniform in -1 to 1, each
// time the phase wraps (rate / sampleRate cycles a sample), held between.
// The values come from xorshift32 with a fixed seed, so a render repeats.
class HeldNoise {
 public:
  // This sample's value; then the phase moves on by step cycles.
  float next(double step) {
    const float value = held_;
    phase_ += step;
    if (phase_ >= 1.0) {
      phase_ -= static_cast<double>(static_cast<std::int64_t>(phase_));  // the whole cycles: never negative
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      held_ = static_cast<float>(state_) / 2147483648.0f - 1.0f;
    }
    return value;
  }

 private:
  double phase_ = 0.0;  // in cycles, 0 to 1
  std::uint32_t state_ = 0x2545F491u;
  float held_ = 0.0f;
};

// One-pole low-pass: y += a (x - y), a = 1 - exp(-2 pi fc / fs).
inline float lowPassCoefficient(float cutOff, int sampleRate) {
  return static_cast<float>(1.0 - std::exp(-2.0 * dspunits::kPi * std::max(cutOff, 0.0f) / sampleRate));
}
class OnePoleLowPass {
 public:
  float next(float coefficient, float x) {
    state_ += coefficient * (x - state_);
    return state_;
  }
  void process(float coefficient, float* samples, int count) {
    for (int i = 0; i < count; ++i) samples[i] = next(coefficient, samples[i]);
  }

 private:
  float state_ = 0.0f;
};

// Equal-power pan along one axis: for p from -1 (all toward the negative
// side) to +1 (all toward the positive), negative = cos(pi/4 (1 + p)) and
// positive = sin(pi/4 (1 + p)); p = 0 gives -3 dB a side.
struct PanPair {
  float negative, positive;
};
inline PanPair equalPowerPan(double p) {
  const double angle = dspunits::kPi / 4.0 * (1.0 + p);
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

}  // namespace vesk
