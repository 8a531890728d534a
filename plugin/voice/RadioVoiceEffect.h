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
// Silent levels are no sound at all: the voice path does not call it then.

#include "plugin/voice/DspUnits.h"
#include "plugin/voice/RadioLevels.h"

namespace vesk {

constexpr int kVoiceSampleRate = 48000;

class RadioVoiceEffect {
 public:
  // The voice through the distortion at the levels' level, at their voice
  // volume: count samples from in to out (which may be in). Keeps no state,
  // so that one frame can be rendered at two levels to fade between them.
  static void voice(const RadioLevels& levels, const float* in, float* out, int count);
  // The same with the level and the volume moving linearly from one
  // levels' to the other's across a frame of total samples, of which these
  // count start at offset (as writeRamped moves its gains).
  static void voice(const RadioLevels& from, const RadioLevels& to, const float* in, float* out, int count,
                    int offset, int total);
  // The next count samples of the chain's noise, before its volume
  // (levels.noise), which may change within a frame.
  void noise(float* out, int count);

 private:
  HeldNoise oscillator_;
  OnePoleLowPass lowPass_;
};

}  // namespace vesk
