#include "standins/audioengine/EffectUnits.h"

#include <algorithm>
#include <cmath>

namespace vesk::sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kLevelBelowOne = 0.999f;
}  // namespace

void distort(float level, float* samples, int count) {
  float held = std::clamp(level, 0.0f, kLevelBelowOne);
  float k = 2.0f * held / (1.0f - held);
  for (int i = 0; i < count; ++i) samples[i] = (1.0f + k) * samples[i] / (1.0f + k * std::fabs(samples[i]));
}

void Oscillator::generate(float waveform, float rate, float* out, int count) {
  const int shape = std::clamp(static_cast<int>(waveform), 0, 5);
  const double step = std::max(rate, 0.0f) / kMixRate;
  for (int i = 0; i < count; ++i) {
    const double p = phase_;
    switch (shape) {
      case 0: out[i] = static_cast<float>(std::sin(2.0 * kPi * p)); break;
      case 1: out[i] = p < 0.5 ? 1.0f : -1.0f; break;
      case 2: out[i] = static_cast<float>(2.0 * p - 1.0); break;
      case 3: out[i] = static_cast<float>(1.0 - 2.0 * p); break;
      case 4: out[i] = static_cast<float>(1.0 - 4.0 * std::fabs(p - 0.5)); break;
      default: out[i] = held_; break;
    }
    phase_ += step;
    if (phase_ >= 1.0) {
      phase_ -= std::floor(phase_);
      // xorshift32: a fixed sequence, so that renders repeat exactly.
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 17;
      noise_ ^= noise_ << 5;
      held_ = static_cast<float>(noise_) / 2147483648.0f - 1.0f;
    }
  }
}

void LowPass::process(float cutOff, float* samples, int count) {
  const float a = static_cast<float>(1.0 - std::exp(-2.0 * kPi * std::max(cutOff, 0.0f) / kMixRate));
  for (int i = 0; i < count; ++i) {
    state_ += a * (samples[i] - state_);
    samples[i] = state_;
  }
}

}  // namespace vesk::sim
