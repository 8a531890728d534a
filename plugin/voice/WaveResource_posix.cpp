/*
 * Maps the two squawk ids to the bytes compiled into the module; any other id gives a null pointer
 * and size 0, as a missing resource does.
 */
#include "plugin/voice/WaveResource.h"
#include "plugin/voice/sounds/EmbeddedSounds.h"

namespace vesk {

namespace {
const char* bytes(const unsigned char* data) { return reinterpret_cast<const char*>(data); }
}  // namespace

WaveResource findWaveResource(int id) {
  switch (id) {
    case kSquawkOffResource:
      return {bytes(kSquawkOffWave), kSquawkOffWaveSize};
    case kSquawkOnResource:
      return {bytes(kSquawkOnWave), kSquawkOnWaveSize};
    default:
      return {nullptr, 0};
  }
}

}  // namespace vesk
