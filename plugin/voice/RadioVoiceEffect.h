#pragma once

// The radio effect chain of one speaker as the plugin's own DSP, for a
// voice client that hands us each speaker's voice instead of an engine: the
// voice through a distortion at the chain's level, and beside it the
// chain's noise (held noise at kRadioNoiseRate values a second, through a
// full distortion and the one-pole low-pass at kRadioNoiseCutOff), each at
// the chain's volume (RadioLevels). The units and their order are those of
// the engine's chain, with the simulated engine's formulas (DspUnits.h), so
// that both sound alike.
//
// Owned by one speaker's state in the voice path and used only on the audio
// thread. Mono float samples at kVoiceSampleRate, full scale +-1. Holds the
// noise's phase and the filter's memory between frames; allocates nothing.

#include "plugin/voice/DspUnits.h"
#include "plugin/voice/RadioLevels.h"

namespace vesk {

constexpr int kVoiceSampleRate = 48000;

class RadioVoiceEffect {
 public:
  // Distorts and levels voice in place and writes the levelled noise of the
  // same count samples into noise. Silent levels give silence in both.
  void process(const RadioLevels& levels, float* voice, float* noise, int count);

 private:
  HeldNoise oscillator_;
  OnePoleLowPass lowPass_;
};

}  // namespace vesk
