#pragma once

// Makes the plugin's two squawk sounds: short bursts of band-limited noise,
// as a radio's squelch sounds, with a click where the carrier keys on or
// off. Deterministic: the same bytes on every run, so that the WAVE files
// kept in plugin/voice/sounds can be checked against it.

#include <string>

namespace vesk::tools {

// A RIFF WAVE file, PCM 16-bit mono 44100 Hz, of exactly fileBytes bytes.
// keyOn puts the click at the start (the transmission begins), otherwise
// at the end.
std::string makeSquawk(std::size_t fileBytes, bool keyOn);

constexpr std::size_t kSquawkOnBytes = 20198;
constexpr std::size_t kSquawkOffBytes = 21072;

}  // namespace vesk::tools
