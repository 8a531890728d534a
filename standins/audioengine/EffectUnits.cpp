/*
 * Implements the simulated engine's oscillator and low-pass over the plugin's DSP pieces, and
 * passes distortion straight to the plugin's own. The oscillator keeps its phase and noise state
 * between calls, so consecutive blocks join without a jump.
 */
#include "standins/audioengine/EffectUnits.h"

#include <algorithm>
#include <cmath>

namespace vesk::sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void distort(float level, float* samples, int count) { vesk::distort(level, samples, count); }

void Oscillator::generate(float waveform, float rate, float* out, int count) {
  // The waveform is truncated, then clamped: 2.7 picks saw up, and a negative value gives a sine.
  const int shape = std::clamp(static_cast<int>(waveform), 0, 5);
  // The step is cycles per sample: 441 Hz gives 0.01, and a negative rate is treated as 0.
  const double step = std::max(rate, 0.0f) / kMixRate;
  if (shape == 5) {
    // The noise gets the same step, so a new held value starts about rate times a second.
    for (int i = 0; i < count; ++i) out[i] = noise_.next(step);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double p = phase_;
    switch (shape) {
      case 0: out[i] = static_cast<float>(std::sin(2.0 * kPi * p)); break;
      case 1: out[i] = p < 0.5 ? 1.0f : -1.0f; break;
      case 2: out[i] = static_cast<float>(2.0 * p - 1.0); break;
      case 3: out[i] = static_cast<float>(1.0 - 2.0 * p); break;
      default: out[i] = static_cast<float>(1.0 - 4.0 * std::fabs(p - 0.5)); break;
    }
    phase_ += step;
    // Subtracting the floor removes whole cycles, so the phase stays in [0, 1) even when a step
    // exceeds one cycle.
    if (phase_ >= 1.0) phase_ -= std::floor(phase_);
  }
}

void LowPass::process(float cutOff, float* samples, int count) {
  // The coefficient is recomputed from the cut-off for every block, so a parameter change takes
  // effect at the next block.
  filter_.process(lowPassCoefficient(cutOff, kMixRate), samples, count);
}

}  // namespace vesk::sim
