#pragma once

// How today's voice client (API 26) plays a remote speaker: each 10-ms frame
// of the speaker's voice goes through the plugin's two voice events, the
// decoded mono frame first and then the same frame on the two front
// speakers, as the client places it with its own 3D sound off. What comes
// back is what the listener hears. The client sees only the frames, so how
// the plugin had the speaker heard is read from them: silenced when the
// fill mask is cleared, the radio when the first event changed the voice
// (the plugin's chain runs there), direct otherwise; and the placement's
// gain, the placed frame's level beside the voice as the first event left
// it (for the radio: the chain's output), both channels together and each
// alone. One thread at a time: the client's audio thread.

#include <cstddef>
#include <cstdint>

#include "standins/voiceclient/PluginHost.h"

namespace vesk::sim {

struct FrameHearing {
  const char* heard = "none";  // "none", "direct" or "radio"
  // Sums of squares of the voice after the first event and of each placed
  // channel (0 for one the plugin silenced). Over a silent voice the levels
  // tell nothing.
  double voicePower = 0.0;
  double leftPower = 0.0;
  double rightPower = 0.0;
};

// The levels of frames played beside their voices': both channels together
// (gain) and each alone; the sum of several frames' powers gives their mean.
struct PlacedLevels {
  float gain = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
};
PlacedLevels levelsOf(double voicePower, double leftPower, double rightPower);

// A voice whose every frame tells the gain: a steady 440 Hz tone at 0.3 of
// full scale, its samples [from, from + VoiceFrames::kFrameSamples).
void probeTone(std::size_t from, float* samples);

class VoiceFrames {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kFrameSamples = kRate / 100;  // 10 ms
  static constexpr int kChannels = 2;        // front left, front right

  VoiceFrames(const tools::PluginEntries26& plugin, ConnectionHandle connection)
      : plugin_(plugin), connection_(connection) {}

  // voice: kFrameSamples mono samples from -1 to 1; out: kFrameSamples
  // interleaved stereo samples as the client plays them (silence when the
  // plugin cleared the fill mask).
  FrameHearing play(ClientId client, const float* voice, float* out);

 private:
  const tools::PluginEntries26& plugin_;
  ConnectionHandle connection_;
  short mono_[kFrameSamples] = {};
  short placed_[kFrameSamples * kChannels] = {};
};

}  // namespace vesk::sim
