#pragma once

// The radio effect chain's settings and how loud it makes a speaker heard
// over the radio, from the signal strength and radio volume the game
// reports: the one place of these, for the engine's chain (RadioDistortion)
// and the plugin's own voice path (RadioVoiceEffect). Pure; any thread.

namespace vesk {

// The chain's noise: new values this many times a second, through a full
// distortion and a low-pass at this cut-off (Hz).
constexpr float kRadioNoiseRate = 9000.0f;
constexpr float kRadioNoiseCutOff = 600.0f;

struct RadioLevels {
  // Signal 0, volume 0 or a listener deaf to radio: neither voice nor
  // noise; the other fields are 0 then.
  bool silent = true;
  float distortion = 0.0f;  // the voice's distortion level, at most 1
  float voice = 0.0f;       // the voice's volume, not capped
  float noise = 0.0f;       // the noise's volume, at most 1
};

// With d = 1 - signal: distortion (0.75 + d (0.75 d) / 2) volume, voice
// signal 0.8 volume, noise (0.3 + d / 4) volume.
RadioLevels radioLevels(float signal, float volume, bool listenerDeaf);

}  // namespace vesk
