#pragma once

// The squawk files' bytes, compiled in from squawk_on.wav and squawk_off.wav
// by the build (EmbeddedSounds.cpp.in).

namespace vesk {

extern const unsigned char kSquawkOnWave[];
extern const unsigned kSquawkOnWaveSize;
extern const unsigned char kSquawkOffWave[];
extern const unsigned kSquawkOffWaveSize;

}  // namespace vesk
