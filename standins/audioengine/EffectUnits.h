#pragma once

// The simulated engine's effect units: our own approximations of the real
// engine's distortion, oscillator and simple low-pass, not its algorithms.
// docs/simulated-engine.md gives their formulas; the distortion, the noise
// and the low-pass are the plugin's own (plugin/voice/DspUnits.h), so that
// its voice path and this engine sound alike. Each unit works on mono
// samples at kMixRate; the stateful ones keep their state between blocks.
// Not thread-safe: the engine's lock guards every unit.

#include "plugin/voice/DspUnits.h"

namespace vesk::sim {

constexpr int kMixRate = 44100;

// Soft clipping at the level (0 to 1); level 0 leaves x as it is.
void distort(float level, float* samples, int count);

// Waveform 0 sine, 1 square, 2 saw up, 3 saw down, 4 triangle, 5 noise (a
// new uniform value rate times a second, held between); fractions are cut.
// Peak 1.0; rate in Hz.
class Oscillator {
 public:
  void generate(float waveform, float rate, float* out, int count);

 private:
  double phase_ = 0.0;  // in cycles, 0 to 1, of the periodic waveforms
  HeldNoise noise_;
};

// One pole at the cut-off in Hz.
class LowPass {
 public:
  void process(float cutOff, float* samples, int count);

 private:
  OnePoleLowPass filter_;
};

}  // namespace vesk::sim
