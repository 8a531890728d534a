#pragma once

// The simulated engine's effect units: our own approximations of the real
// engine's distortion, oscillator and simple low-pass, not its algorithms.
// docs/simulated-engine.md gives their formulas. Each unit works on mono
// samples at kMixRate; the stateful ones keep their state between blocks.
// Not thread-safe: the engine's lock guards every unit.

#include <cstdint>

namespace vesk::sim {

constexpr int kMixRate = 44100;

// Soft clipping: y = (1 + k) x / (1 + k |x|), k = 2 L / (1 - L), L the level
// (0 to 1, held below 1 so that k stays finite). Level 0 leaves x as it is.
void distort(float level, float* samples, int count);

// Waveform 0 sine, 1 square, 2 saw up, 3 saw down, 4 triangle, 5 noise (a
// new uniform value rate times a second, held between); fractions are cut.
// Peak 1.0; rate in Hz.
class Oscillator {
 public:
  void generate(float waveform, float rate, float* out, int count);

 private:
  double phase_ = 0.0;  // in cycles, 0 to 1
  std::uint32_t noise_ = 0x2545F491u;
  float held_ = 0.0f;
};

// One pole: y += a (x - y), a = 1 - exp(-2 pi fc / kMixRate).
class LowPass {
 public:
  void process(float cutOff, float* samples, int count);

 private:
  float state_ = 0.0f;
};

}  // namespace vesk::sim
