/*
 * Derives the radio chain's levels, silent when signal or volume is zero or the listener is deaf
 * to radio.
 */
#include "plugin/voice/RadioLevels.h"

#include <algorithm>

namespace vesk {

RadioLevels radioLevels(float signal, float volume, bool listenerDeaf) {
  if (signal == 0.0f || listenerDeaf || volume == 0.0f) return {};
  // For example, signal 0.6 and volume 1 give d 0.4, distortion 0.81, voice 0.48 and noise 0.4.
  const float d = 1.0f - signal;
  return {false, std::min((0.75f + d * (d * 0.75f) / 2.0f) * volume, 1.0f), signal * 0.8f * volume,
          std::min((0.3f + d / 4.0f) * volume, 1.0f)};
}

}  // namespace vesk
