#pragma once

// A simulated audio engine for tests and the host simulator: channels with
// an index, volume, pause, 3D position, effect list and end callback; effect
// units with type, parameters and bypass; sounds; programmable wave data.
// It mixes no audio. Thread-safe: one lock guards the whole engine, and
// callbacks run without it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/voice/AudioEngine.h"

namespace vesk::sim {

class SimSystem;

class SimDSP final : public FMOD::DSP {
 public:
  explicit SimDSP(SimSystem& system, FMOD_DSP_TYPE type) : system_(system), type_(type) {}
  FMOD_RESULT setParameter(int index, float value) override;
  FMOD_RESULT setBypass(bool bypass) override;
  FMOD_RESULT release() override;

  FMOD_DSP_TYPE type() const { return type_; }
  float parameter(int index) const;
  bool bypass() const;

 private:
  SimSystem& system_;
  FMOD_DSP_TYPE type_;
  std::map<int, float> parameters_;
  bool bypass_ = true;
};

class SimSound final : public FMOD::Sound {
 public:
  SimSound(SimSystem& system, const char* data, FMOD_MODE mode, unsigned length)
      : system_(system), data_(data), mode_(mode), length_(length) {}
  FMOD_RESULT release() override;

  const char* data() const { return data_; }
  FMOD_MODE mode() const { return mode_; }
  unsigned length() const { return length_; }

 private:
  SimSystem& system_;
  const char* data_;
  FMOD_MODE mode_;
  unsigned length_;
};

class SimChannel final : public FMOD::Channel {
 public:
  SimChannel(SimSystem& system, int index) : system_(system), index_(index) {}
  FMOD_RESULT setVolume(float volume) override;
  FMOD_RESULT getIndex(int* index) override;
  FMOD_RESULT getSystemObject(FMOD::System** system) override;
  FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback) override;
  FMOD_RESULT getWaveData(float* waveArray, int numValues, int channelOffset) override;
  FMOD_RESULT addDSP(FMOD::DSP* dsp, FMOD::DSPConnection** connection) override;
  FMOD_RESULT isPlaying(bool* playing) override;
  FMOD_RESULT stop() override;
  FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity) override;
  FMOD_RESULT setPaused(bool paused) override;

  // Observing and programming.
  int index() const { return index_; }
  float volume() const;
  bool paused() const;
  bool playing() const;
  FMOD_VECTOR position() const;
  std::vector<SimDSP*> dsps() const;
  FMOD_CHANNEL_CALLBACK callback() const;
  void setWaveData(std::vector<float> samples);  // served for both output channels
  // What the channel plays when started by playSound or playDSP.
  FMOD::Sound* sound() const;
  FMOD::DSP* source() const;

 private:
  friend class SimSystem;
  friend class SimDSP;
  friend class SimSound;
  SimSystem& system_;
  int index_;
  float volume_ = 1.0f;
  bool paused_ = false;
  bool playing_ = true;
  FMOD_VECTOR position_{0, 0, 0};
  std::vector<SimDSP*> dsps_;
  FMOD_CHANNEL_CALLBACK callback_ = nullptr;
  std::vector<float> waveData_;
  FMOD::Sound* sound_ = nullptr;
  FMOD::DSP* source_ = nullptr;
};

class SimSystem final : public FMOD::System {
 public:
  SimSystem();
  ~SimSystem();

  FMOD_RESULT getChannel(int channelId, FMOD::Channel** channel) override;
  FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback) override;
  FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, FMOD::DSP** dsp) override;
  FMOD_RESULT playDSP(int channelId, FMOD::DSP* dsp, bool paused, FMOD::Channel** channel) override;
  FMOD_RESULT getVersion(unsigned int* version) override;
  FMOD_RESULT setSoftwareChannels(int numSoftwareChannels) override;
  FMOD_RESULT createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                          FMOD::Sound** sound) override;
  FMOD_RESULT playSound(int channelId, FMOD::Sound* sound, bool paused, FMOD::Channel** channel) override;

  // A remote speaker's voice starts: a new channel at the given index (or
  // the next free one for FMOD_CHANNEL_FREE), replacing any at that index.
  SimChannel* startChannel(int index = FMOD_CHANNEL_FREE);
  // The channel at index ends: its end callback runs (without the engine
  // lock), then the channel is gone and the index is free.
  void endChannel(int index);
  SimChannel* channel(int index) const;

  FMOD_3D_ROLLOFFCALLBACK rolloffCallback() const;
  int softwareChannels() const;
  int liveDSPCount() const;
  int liveSoundCount() const;
  // The next call of the given operation fails with the result; e.g.
  // failNext("createDSPByType", FMOD_ERR_MEMORY).
  void failNext(const char* operation, FMOD_RESULT result);

 private:
  friend class SimChannel;
  friend class SimDSP;
  friend class SimSound;
  FMOD_RESULT takeFailure(const char* operation);
  int freeIndexLocked() const;
  SimChannel* startChannelLocked(int index);

  mutable std::recursive_mutex mutex_;
  std::map<int, std::unique_ptr<SimChannel>> channels_;
  std::vector<std::unique_ptr<SimDSP>> dsps_;
  std::vector<std::unique_ptr<SimSound>> sounds_;
  std::map<std::string, FMOD_RESULT> failures_;
  FMOD_3D_ROLLOFFCALLBACK rolloff_ = nullptr;
  int softwareChannels_ = 32;
};

}  // namespace vesk::sim
