#include "standins/audio/AudioFile.h"

#include "standins/audioengine/Mixer.h"

namespace vesk::audio {

bool readMono(const std::string& path, std::vector<float>* samples, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    *error = sf_strerror(nullptr);
    return false;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(read));
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[frame * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    mono[frame] = sum / static_cast<float>(info.channels);
  }
  *samples = sim::resample(mono, info.samplerate, sim::kMixRate);
  return true;
}

bool WavWriter::open(const std::string& path, std::string* error) {
  close();
  SF_INFO info{};
  info.samplerate = sim::kMixRate;
  info.channels = sim::kOutputChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) {
    *error = sf_strerror(nullptr);
    return false;
  }
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return true;
}

bool WavWriter::write(const std::vector<float>& interleaved) {
  sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / sim::kOutputChannels;
  return file_ && sf_writef_float(file_, interleaved.data(), frames) == frames;
}

void WavWriter::close() {
  if (file_) sf_close(file_);
  file_ = nullptr;
}

}  // namespace vesk::audio
