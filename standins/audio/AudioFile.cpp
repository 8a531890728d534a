/*
 * Reads sound files through libsndfile into float samples at the mixer's rate, and writes the
 * mixer's stereo output as a WAVE file. Both readers share one helper that reads every frame
 * interleaved; they then average or split the channels and resample each result to kMixRate with
 * the simulated engine's linear resampler. WavWriter holds at most one open handle: open closes
 * any earlier file first, write passes whole frames on, and close (also run by the destructor)
 * releases the handle.
 */
#include "standins/audio/AudioFile.h"

#include "standins/audioengine/Mixer.h"

namespace vesk::audio {

namespace {

// The file's samples, interleaved, with its channel count and rate.
bool readInterleaved(const std::string& path, std::vector<float>* interleaved, SF_INFO* info, std::string* error) {
  // sf_open fills info with the frame count, channel count and sample rate, and the sizing below
  // relies on them.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (!file) {
    *error = sf_strerror(nullptr);
    return false;
  }
  // The buffer is sized for the whole file here and trimmed after the read, so a short read leaves
  // no trailing zeros. Example: 1000 stereo frames reserve 2000 floats; if 990 frames come back,
  // 1980 floats remain.
  interleaved->resize(static_cast<std::size_t>(info->frames * info->channels));
  sf_count_t read = sf_readf_float(file, interleaved->data(), info->frames);
  sf_close(file);
  interleaved->resize(static_cast<std::size_t>(read * info->channels));
  return true;
}

}  // namespace

bool readMono(const std::string& path, std::vector<float>* samples, std::string* error) {
  SF_INFO info{};
  std::vector<float> interleaved;
  if (!readInterleaved(path, &interleaved, &info, error)) return false;
  // There is one mono sample per frame: the interleaved count divided by the channel count.
  std::vector<float> mono(interleaved.size() / static_cast<std::size_t>(info.channels));
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[frame * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    // Averaging rather than summing keeps a full-scale stereo file at full scale in mono.
    mono[frame] = sum / static_cast<float>(info.channels);
  }
  *samples = sim::resample(mono, info.samplerate, sim::kMixRate);
  return true;
}

bool readSides(const std::string& path, std::vector<float>* left, std::vector<float>* right, std::string* error) {
  SF_INFO info{};
  std::vector<float> interleaved;
  if (!readInterleaved(path, &interleaved, &info, error)) return false;
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> sides[2];
  for (std::size_t frame = 0; frame < interleaved.size() / channels; ++frame) {
    sides[0].push_back(interleaved[frame * channels]);
    // With one channel the offset is 0, so a mono file's samples go to both sides; any channels
    // past the second are never read.
    sides[1].push_back(interleaved[frame * channels + (channels > 1 ? 1 : 0)]);
  }
  *left = sim::resample(sides[0], info.samplerate, sim::kMixRate);
  *right = sim::resample(sides[1], info.samplerate, sim::kMixRate);
  return true;
}

bool WavWriter::open(const std::string& path, std::string* error) {
  close();
  SF_INFO info{};
  info.samplerate = sim::kMixRate;
  info.channels = sim::kOutputChannels;
  // 16-bit PCM at the mixer's rate and channel count; write's frame count assumes the same channel
  // count.
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) {
    *error = sf_strerror(nullptr);
    return false;
  }
  // Float samples beyond plus or minus 1 are clipped to full scale rather than wrapping in the
  // 16-bit conversion.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return true;
}

bool WavWriter::write(const std::vector<float>& interleaved) {
  // Integer division drops a trailing partial frame: 5 floats with two channels write 2 frames.
  sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / sim::kOutputChannels;
  // True only when a file is open and every frame was accepted; a closed writer returns false
  // without writing.
  return file_ && sf_writef_float(file_, interleaved.data(), frames) == frames;
}

void WavWriter::close() {
  if (file_) sf_close(file_);
  file_ = nullptr;
}

}  // namespace vesk::audio
