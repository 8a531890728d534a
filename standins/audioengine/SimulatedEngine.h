#pragma once

// A simulated audio engine for tests and the host simulator. It implements
// the engine's C entry points (FMOD_Channel_SetVolume and the others the
// plugin binds) over handles that are validated tokens, never addresses:
// code that dereferences a handle crashes, a handle of an ended channel
// answers 36 and one of a channel whose index was reused answers 11, as the
// real engine's do. Effect unit parameters are clamped to the real ranges.
// It records what the tests observe and runs the end callbacks and the
// rolloff callback when a test asks it to. Asked to render, it mixes a
// system's channels into stereo output on a thread of its own, calling the
// rolloff and channel callbacks from there (docs/simulated-engine.md);
// until then it mixes nothing and has no thread. Every call
// that names a handle it gave out and that has ended since (a channel, a
// system the host shut down, a unit or sound released or gone with its
// system) is recorded, besides answering as the real engine does.
//
// One engine per process, guarded by one lock that every entry point
// takes. Like a real engine it holds that lock while it runs the plugin's
// callbacks (unless a test turns that habit off), and it may call a
// callback late: it reads the address under the lock, then a pause that
// tests control (setCallbackPause) may come before the call.
// Unit tests bind the plugin to simulatedEngineApi(); the same source is
// also built as a loadable module named like the real engine, which the
// host simulator and the library tests load before the plugin.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/voice/AudioEngine.h"

namespace vesk::sim {

// The engine's entry points, for binding the plugin directly.
const EngineApi& simulatedEngineApi();

constexpr unsigned kSimulatedVersion = 0x00044400;

struct DspState {
  int type = 0;
  std::map<int, float> parameters;  // as clamped by the engine
  bool bypass = true;
};

struct SoundState {
  const char* data = nullptr;  // the caller's memory, played in place
  FMOD_MODE mode = 0;
  int exinfoSize = 0;       // cbsize of the extended information
  unsigned length = 0;      // bytes, from the extended information
};

struct ChannelState {
  int index = -1;
  float volume = 1.0f;
  bool paused = false;
  bool playing = true;
  FMOD_VECTOR position{0, 0, 0};
  std::vector<FMOD::DSP*> dsps;  // units added to the channel, in order
  FMOD_CHANNEL_CALLBACK callback = nullptr;
  FMOD::Sound* sound = nullptr;  // what playSound started on it
  FMOD::DSP* source = nullptr;   // what playDSP started on it
};

// Destroys every system, channel, unit and sound; every handle given out
// so far becomes invalid, and the habits below are the defaults again.
// Tests start from here.
void resetEngine();

// Whether the plugin's callbacks run under the engine's lock (the default).
void setCallbacksUnderEngineLock(bool on);
// Runs on the engine's thread each time the engine has read a callback's
// address and before it calls it, without the engine's lock: the seam of a
// late call (a test holds the engine there while it takes the callback
// back, or unloads the plugin). None by default.
void setCallbackPause(std::function<void()> pause);

FMOD::System* createSystem(unsigned version = kSimulatedVersion);

// A remote speaker's voice starts: a new channel at the index (the lowest
// free one for FMOD_CHANNEL_FREE); a channel that had the index is stolen.
FMOD::Channel* startChannel(FMOD::System* system, int index = FMOD_CHANNEL_FREE);
// The engine reports the type (FMOD_CHANNEL_CALLBACKTYPE_END or another)
// to the channel's callback, as its habits say; the callback's answer, or
// FMOD_OK without one. An end does not end the channel here.
FMOD_RESULT signalChannel(FMOD::Channel* channel, int type);
// The channel ends: its end callback runs, then its handle is invalid and
// its index free.
void endChannel(FMOD::Channel* channel);
// The host shuts the system's playback down: the system, its channels
// (without callbacks), units and sounds are gone.
void shutDownSystem(FMOD::System* system);
// The engine's distance evaluation of a channel: the installed rolloff
// callback's answer, or 1.0 without callback.
float evaluateRolloff(FMOD::Channel* channel, float distance);

// Observing. A handle that is not live yields false / an empty state.
bool channelState(FMOD::Channel* channel, ChannelState* state);
bool dspState(FMOD::DSP* dsp, DspState* state);
bool soundState(FMOD::Sound* sound, SoundState* state);
FMOD::Channel* channelAt(FMOD::System* system, int index);  // null when none
std::vector<FMOD::Channel*> channels(FMOD::System* system);
FMOD_3D_ROLLOFFCALLBACK rolloffCallback(FMOD::System* system);
int softwareChannels(FMOD::System* system);
// The sounds played on the system (FMOD_System_PlaySound) since the last
// call, in order, with the channel each started on (which may have ended);
// the latest kKeptSoundPlays of them.
constexpr std::size_t kKeptSoundPlays = 64;
struct SoundPlay {
  FMOD::Sound* sound;
  FMOD::Channel* channel;
};
std::vector<SoundPlay> takeSoundPlays(FMOD::System* system);
// Every callback installed on a live system or channel, described.
std::vector<std::string> installedCallbacks();
// Every call made with a handle that had ended, by entry point.
std::vector<std::string> deadHandleCalls();
int liveDspCount();
int liveSoundCount();

// Mixing: 44100 Hz stereo float, interleaved, in blocks of 441 frames
// (kMixRate, kBlockFrames in Mixer.h). Frames count the system's output
// from its creation.
// The listener's place, from which distances and directions are measured;
// the origin unless set.
void setListenerPosition(FMOD::System* system, const FMOD_VECTOR& position);
// A speaker's voice for the channel: mono samples at 44100 Hz that play
// from output frame atFrame on. Samples for frames already mixed are lost;
// a gap between feeds is silence.
void feedChannel(FMOD::Channel* channel, std::int64_t atFrame, const std::vector<float>& samples);
// Mixes the next blocks of the system's output on the engine's mixing
// thread and returns them; the caller waits. Not from an engine callback.
std::vector<float> render(FMOD::System* system, int blocks);
// Mixes every whole block that ends by the time (seconds of output).
std::vector<float> renderUntil(FMOD::System* system, double seconds);
std::int64_t mixedFrames(FMOD::System* system);

// Programming. Wave data is served for output channel 0 (left) and 1 (right);
// mixing replaces it with the channel's latest output.
void setWaveData(FMOD::Channel* channel, std::vector<float> left, std::vector<float> right);
// The next call of the named entry point (e.g. "FMOD_System_CreateDSPByType")
// fails with the result.
void failNext(const std::string& entryPoint, FMOD_RESULT result);
// Every call of the named entry point fails with the result from now on, as
// an engine out of memory does; FMOD_OK makes it answer again.
void failAlways(const std::string& entryPoint, FMOD_RESULT result);

}  // namespace vesk::sim
