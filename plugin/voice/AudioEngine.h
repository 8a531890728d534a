#pragma once

// The plugin's view of the voice client's audio engine. The plugin never
// creates an engine: it acts on the client's system and on the channels the
// client hands over. Every operation returns an FMOD_RESULT, FMOD_OK meaning
// success. These classes are interfaces so that the engine's binding and
// the simulated engine of the tests implement the same operations.

namespace FMOD {

class Channel;
class System;
class DSP;
class Sound;
class DSPConnection;

}  // namespace FMOD

using FMOD_RESULT = int;

// Results our layer names. Any other code is the engine's own.
constexpr FMOD_RESULT FMOD_OK = 0;
constexpr FMOD_RESULT FMOD_ERR_INVALID_HANDLE = 36;
constexpr FMOD_RESULT FMOD_ERR_INVALID_PARAM = 37;
constexpr FMOD_RESULT FMOD_ERR_CHANNEL_STOLEN = 10;
constexpr FMOD_RESULT FMOD_ERR_MEMORY = 43;

constexpr int FMOD_CHANNEL_FREE = -1;  // play on any free channel

// Effect unit types the radio chain uses.
enum FMOD_DSP_TYPE : int {
  FMOD_DSP_TYPE_OSCILLATOR = 2,
  FMOD_DSP_TYPE_DISTORTION = 8,
  FMOD_DSP_TYPE_PARAMEQ = 19,
};

enum FMOD_CHANNEL_CALLBACKTYPE : int {
  FMOD_CHANNEL_CALLBACKTYPE_END = 0,  // the channel stopped playing
};

// Sound creation mode bits the sound library uses.
using FMOD_MODE = unsigned int;
constexpr FMOD_MODE FMOD_SOFTWARE = 0x40;
constexpr FMOD_MODE FMOD_CREATESAMPLE = 0x100;
constexpr FMOD_MODE FMOD_OPENMEMORY_POINT = 0x10000000;

struct FMOD_VECTOR {
  float x, y, z;
};

// Extra information for creating a sound from memory.
struct FMOD_CREATESOUNDEXINFO {
  int cbsize;
  unsigned int length;  // bytes of the in-memory file
};

// Called by the engine on its own threads.
using FMOD_CHANNEL_CALLBACK = FMOD_RESULT (*)(FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                              void* commandData1, void* commandData2);
using FMOD_3D_ROLLOFFCALLBACK = float (*)(FMOD::Channel* channel, float distance);

namespace FMOD {

class Channel {
 public:
  virtual FMOD_RESULT setVolume(float volume) = 0;
  virtual FMOD_RESULT getIndex(int* index) = 0;
  virtual FMOD_RESULT getSystemObject(System** system) = 0;
  virtual FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback) = 0;
  // The latest numValues output samples of one output channel.
  virtual FMOD_RESULT getWaveData(float* waveArray, int numValues, int channelOffset) = 0;
  virtual FMOD_RESULT addDSP(DSP* dsp, DSPConnection** connection) = 0;
  virtual FMOD_RESULT isPlaying(bool* playing) = 0;
  virtual FMOD_RESULT stop() = 0;
  virtual FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity) = 0;
  virtual FMOD_RESULT setPaused(bool paused) = 0;

 protected:
  ~Channel() = default;  // the engine owns its channels
};

class DSP {
 public:
  virtual FMOD_RESULT setParameter(int index, float value) = 0;
  virtual FMOD_RESULT setBypass(bool bypass) = 0;
  // Frees the unit and detaches it from every channel; the pointer is dead after.
  virtual FMOD_RESULT release() = 0;

 protected:
  ~DSP() = default;
};

class Sound {
 public:
  virtual FMOD_RESULT release() = 0;

 protected:
  ~Sound() = default;
};

class System {
 public:
  // Any error means there is no channel at that index now.
  virtual FMOD_RESULT getChannel(int channelId, Channel** channel) = 0;
  virtual FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback) = 0;
  virtual FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, DSP** dsp) = 0;
  virtual FMOD_RESULT playDSP(int channelId, DSP* dsp, bool paused, Channel** channel) = 0;
  virtual FMOD_RESULT getVersion(unsigned int* version) = 0;
  virtual FMOD_RESULT setSoftwareChannels(int numSoftwareChannels) = 0;
  virtual FMOD_RESULT createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                  Sound** sound) = 0;
  virtual FMOD_RESULT playSound(int channelId, Sound* sound, bool paused, Channel** channel) = 0;

 protected:
  ~System() = default;
};

}  // namespace FMOD

namespace vesk {

// The text of an engine result for the log; codes this layer does not name
// read "Unknown error.".
const char* fmodErrorText(FMOD_RESULT result);

// Logs "FMOD error! (%x) %s" for a failed result that the caller tests.
void logFmodError(FMOD_RESULT result);

}  // namespace vesk
