#pragma once

// Sound files through libsndfile, at the simulated engine's rate (44100 Hz).

#include <sndfile.h>

#include <string>
#include <vector>

namespace vesk::audio {

// The file's sound as mono samples at 44100 Hz (channels averaged, other
// rates converted). False with a reason in error when it cannot be read.
bool readMono(const std::string& path, std::vector<float>* samples, std::string* error);
// The file's left and right sides at 44100 Hz: a mono file's sound on both,
// a stereo file's sides as they are (of more channels, the first two).
bool readSides(const std::string& path, std::vector<float>* left, std::vector<float>* right, std::string* error);

// Writes interleaved stereo float samples as a 16-bit PCM WAVE file, block
// by block as they are rendered. The header is kept current after each
// write, so that a run that is cut short still leaves a file players open.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::string& path, std::string* error);
  // Samples beyond full scale are clipped.
  bool write(const std::vector<float>& interleaved);
  void close();

 private:
  SNDFILE* file_ = nullptr;
};

}  // namespace vesk::audio
