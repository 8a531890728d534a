/*
 * Simulates an audio engine's C entry points inside the process. Systems, channels, units and
 * sounds are opaque tokens that index maps in one global Engine. Each exported call holds the
 * engine's recursive lock through Call, answers a programmed failure first, then validates its
 * handles and records any call on a handle that has ended. The functions after the exports let
 * tests create systems and channels, inspect state, program failures and fire channel callbacks.
 * render runs mixBlock on the mixing thread, which calls the plugin's rolloff and end callbacks
 * through callPlugin with the lock released and ends channels whose sound has played out.
 */
#include "standins/audioengine/SimulatedEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "standins/audioengine/Mixer.h"

// VESK_SIM_EXPORT exports the entry points from the loadable module build;
// it is empty in the static library that unit tests link.

namespace vesk::sim {

namespace {

using Token = std::uintptr_t;

// Handles are tokens in an address range no object lives in: a plugin that
// dereferences one crashes at once, as it would with the real engine's.
constexpr Token kTokenBase = static_cast<Token>(sizeof(void*) == 8 ? 0xDEAD000000000000ull : 0xD0000000ull);

// One simulated system: its settings, its channels by index, its listener and its mixing clock.
struct SystemObject {
  // The version also decides how mixing reads unit type numbers.
  unsigned version = kSimulatedVersion;
  FMOD_3D_ROLLOFFCALLBACK rolloff = nullptr;
  // Stored and reported only: startChannel does not consult it.
  int softwareChannels = 32;
  // Ordered by index, so mixing and channels() visit channels in ascending index.
  std::map<int, Token> channelByIndex;
  FMOD_VECTOR listener{0, 0, 0};  // positions are relative to the listener
  // This is also the frame clock that voice feeds are timed against.
  std::int64_t mixedFrames = 0;   // output frames rendered so far
  // PlaySound drops the oldest entry to hold the list at kKeptSoundPlays.
  std::vector<SoundPlay> soundPlays;  // since the last takeSoundPlays, the latest kKeptSoundPlays
};

// One live channel. A channel that has ended has no object, so its handle no longer finds one.
struct ChannelObject {
  Token system = 0;
  ChannelState state;
  // Filled by panInto during mixing with the latest kWaveFrames per side, or replaced wholesale by
  // setWaveData.
  std::vector<float> left, right;  // its latest output, or programmed wave data
  VoiceFeed voice;                 // what the host feeds a speaker's channel
  // Position in the sound's parsed samples; it reaches the end when the sound has played out.
  std::size_t soundPosition = 0;   // the next sample of its sound
};

// All simulated state sits behind one recursive mutex, so a callback that calls back into the
// engine on the same thread does not deadlock.
class Engine {
 public:
  std::recursive_mutex mutex;
  std::map<Token, SystemObject> systems;
  std::map<Token, ChannelObject> channels;
  // Tokens of channels replaced by a later start on the same index. Only reset prunes them, so a
  // stolen handle keeps answering stolen.
  std::vector<Token> stolenChannels;  // index reused: answers "stolen"
  std::map<Token, DspState> dsps;
  std::map<Token, SoundState> sounds;
  // Lets shutDown find every unit and sound a system made.
  std::map<Token, Token> ownerOf;  // unit or sound to the system that made it
  // Looked up by the entry point's name without making a string: an
  // entry point allocates nothing, as a real engine's hot calls do not.
  std::map<std::string, FMOD_RESULT, std::less<>> failures;
  // Standing failures last until failAlways is given FMOD_OK; a one-shot failure for the same name
  // is used first.
  std::map<std::string, FMOD_RESULT, std::less<>> standingFailures;
  // One text entry per call made on an ended handle, in call order.
  std::vector<std::string> deadHandleCalls;
  // Mixing state of units and the samples of sounds, parsed on first play.
  std::map<Token, UnitProcessor> processors;
  // Filled lazily by readSource and removed when the sound is released or its system shuts down.
  std::map<Token, std::vector<float>> soundSamples;
  // Access to this member goes through its own locks, so resetEngine can stop it before taking the
  // engine lock.
  MixingThread mixing;  // not guarded by mutex: it orders its own callers

  // Tokens are kTokenBase plus serial times 16. Serials start at 1, so kTokenBase itself is never
  // handed out.
  Token newToken() { return kTokenBase + (nextSerial_++ << 4); }

  // A handle this engine gave out once; whether it is still live is asked
  // of the maps.
  bool issued(Token token) const {
    // Only tokens on that 16-step grid below the next serial count, so null and foreign pointers
    // are never recorded as ended.
    return token > kTokenBase && ((token - kTokenBase) & 0xF) == 0 && ((token - kTokenBase) >> 4) < nextSerial_;
  }

  void recordIfDead(const char* entryPoint, Token token, bool live) {
    // A handle that is not live but was issued has ended; a pointer never handed out just gets the
    // error code.
    if (!live && issued(token)) deadHandleCalls.push_back(std::string(entryPoint) + " on an ended handle");
  }

  // A one-shot failure is consumed by its first call; otherwise a standing failure applies;
  // otherwise FMOD_OK.
  FMOD_RESULT takeFailure(const char* entryPoint) {
    auto found = failures.find(std::string_view(entryPoint));
    if (found == failures.end()) {
      auto standing = standingFailures.find(std::string_view(entryPoint));
      return standing == standingFailures.end() ? FMOD_OK : standing->second;
    }
    FMOD_RESULT result = found->second;
    failures.erase(found);
    return result;
  }

  // A live channel gives OK; a stolen one gives CHANNEL_STOLEN; any other handle, including a
  // stopped channel, gives INVALID_HANDLE.
  FMOD_RESULT findChannel(FMOD_CHANNEL* handle, ChannelObject** channel) {
    auto found = channels.find(reinterpret_cast<Token>(handle));
    if (found != channels.end()) {
      *channel = &found->second;
      return FMOD_OK;
    }
    bool stolen = std::find(stolenChannels.begin(), stolenChannels.end(), reinterpret_cast<Token>(handle)) !=
                  stolenChannels.end();
    return stolen ? FMOD_ERR_CHANNEL_STOLEN : FMOD_ERR_INVALID_HANDLE;
  }

  SystemObject* findSystem(FMOD_SYSTEM* handle) {
    auto found = systems.find(reinterpret_cast<Token>(handle));
    return found == systems.end() ? nullptr : &found->second;
  }

  DspState* findDsp(FMOD_DSP* handle) {
    auto found = dsps.find(reinterpret_cast<Token>(handle));
    return found == dsps.end() ? nullptr : &found->second;
  }

  Token startChannel(Token system, int index) {
    SystemObject& owner = systems.at(system);
    // A free request takes the lowest unused index: with 0, 1 and 3 in use, it gets 2.
    if (index == FMOD_CHANNEL_FREE) {
      index = 0;
      while (owner.channelByIndex.count(index)) ++index;
    }
    auto previous = owner.channelByIndex.find(index);
    // A channel already at the index is dropped without any callback, and its token is recorded as
    // stolen.
    if (previous != owner.channelByIndex.end()) {
      channels.erase(previous->second);
      stolenChannels.push_back(previous->second);
    }
    // A fresh token every time, so a handle from a stolen channel never aliases its successor.
    Token token = newToken();
    ChannelObject& channel = channels[token];
    channel.system = system;
    channel.state.index = index;
    owner.channelByIndex[index] = token;
    return token;
  }

  // The channel ends: its handle is invalid from now on and its index free.
  void removeChannel(Token token) {
    auto found = channels.find(token);
    if (found == channels.end()) return;
    // at() assumes the channel's system still exists, which shutDown keeps true by removing
    // channels before the system.
    SystemObject& owner = systems.at(found->second.system);
    auto at = owner.channelByIndex.find(found->second.state.index);
    // The check leaves the index alone when it already maps to a newer channel.
    if (at != owner.channelByIndex.end() && at->second == token) owner.channelByIndex.erase(at);
    channels.erase(found);
  }

  // The host shut the system's playback down: everything of it is gone,
  // without callbacks.
  void shutDown(Token system) {
    // Tokens are collected first, because removeChannel erases from the map being walked.
    std::vector<Token> ended;
    for (const auto& [token, channel] : channels) {
      if (channel.system == system) ended.push_back(token);
    }
    for (Token token : ended) removeChannel(token);
    for (auto owned = ownerOf.begin(); owned != ownerOf.end();) {
      if (owned->second != system) {
        ++owned;
        continue;
      }
      // A token lives in only one of these maps; erasing it from all four removes whichever it is.
      dsps.erase(owned->first);
      processors.erase(owned->first);
      sounds.erase(owned->first);
      soundSamples.erase(owned->first);
      // erase returns the next element, which keeps the walk valid.
      owned = ownerOf.erase(owned);
    }
    systems.erase(system);
  }

  // nextSerial_ is kept, so handles from before a reset still count as issued and are recorded as
  // ended if used again.
  void reset() {
    systems.clear();
    channels.clear();
    stolenChannels.clear();
    dsps.clear();
    sounds.clear();
    ownerOf.clear();
    failures.clear();
    standingFailures.clear();
    deadHandleCalls.clear();
    processors.clear();
    soundSamples.clear();
  }

 private:
  Token nextSerial_ = 1;
};

// A function-local static, built on first use, so the exports work without any set-up call.
Engine& engine() {
  static Engine instance;
  return instance;
}

// One entry point call: holds the engine's lock and answers a programmed
// failure first.
class Call {
 public:
  // Members initialise in declaration order, so guard_ is locked before takeFailure consumes a
  // one-shot failure.
  explicit Call(const char* entryPoint)
      : entryPoint_(entryPoint), guard_(engine().mutex), failure_(engine().takeFailure(entryPoint)) {}
  FMOD_RESULT failure() const { return failure_; }
  Engine& operator*() { return engine(); }
  Engine* operator->() { return &engine(); }

  // The handles the caller passes, looked up; one that has ended is
  // recorded as misused.
  FMOD_RESULT channel(FMOD_CHANNEL* handle, ChannelObject** found) {
    FMOD_RESULT result = engine().findChannel(handle, found);
    // A failed lookup on an issued token is recorded even when it answers stolen.
    engine().recordIfDead(entryPoint_, reinterpret_cast<Token>(handle), result == FMOD_OK);
    return result;
  }
  SystemObject* system(FMOD_SYSTEM* handle) { return recorded(handle, engine().findSystem(handle)); }
  DspState* dsp(FMOD_DSP* handle) { return recorded(handle, engine().findDsp(handle)); }
  bool sound(FMOD_SOUND* handle) {
    // A sound is live while its token is in the sounds map.
    return recorded(handle, engine().sounds.count(reinterpret_cast<Token>(handle)) != 0);
  }

 private:
  template <typename Handle, typename Found>
  Found recorded(Handle* handle, Found found) {
    // Found is a pointer or a bool; either converts to whether the handle was live.
    engine().recordIfDead(entryPoint_, reinterpret_cast<Token>(handle), static_cast<bool>(found));
    return found;
  }

  const char* entryPoint_;
  // Held for the whole entry point, so each call sees and leaves the engine consistent.
  std::lock_guard<std::recursive_mutex> guard_;
  FMOD_RESULT failure_;
};

// The engine clamps effect parameters to their ranges: oscillator waveform
// 0 to 5 and rate 1 to 22000 Hz, distortion level 0 to 1, simple low-pass
// cut-off 10 to 22000 Hz. Other parameters of these types do not exist.
FMOD_RESULT clampParameter(int type, int index, float* value) {
  auto clamp = [value](float low, float high) {
    *value = std::clamp(*value, low, high);
    return FMOD_OK;
  };
  // The type numbers checked here are compared as given, without the version mapping that mixing
  // applies to the low-pass.
  switch (type) {
    case FMOD_DSP_TYPE_OSCILLATOR:
      if (index == 0) return clamp(0.0f, 5.0f);
      if (index == 1) return clamp(1.0f, 22000.0f);
      return FMOD_ERR_INVALID_PARAM;
    case FMOD_DSP_TYPE_DISTORTION:
      return index == 0 ? clamp(0.0f, 1.0f) : FMOD_ERR_INVALID_PARAM;
    case FMOD_DSP_TYPE_LOWPASS_SIMPLE:
      return index == 0 ? clamp(10.0f, 22000.0f) : FMOD_ERR_INVALID_PARAM;
    default:
      // Other unit types accept any index and any value unchanged.
      return FMOD_OK;
  }
}

FMOD::Channel* channelHandle(Token token) { return FMOD::Channel::fromHandle(reinterpret_cast<FMOD_CHANNEL*>(token)); }

// How the engine calls the plugin back.
struct Habits {
  // Callbacks run under the engine lock unless a test turns this off.
  std::atomic<bool> underLock{true};
  std::mutex pauseLock;
  // pauseLock guards this rather than the engine lock, so setting it never waits on a running
  // callback.
  std::function<void()> pause;
};

Habits& habits() {
  static Habits instance;
  return instance;
}

// Calls a callback whose address the caller read under the engine's lock
// and has released since: after the pause, if any, and under the lock
// again when that is the habit.
template <typename Callback, typename... Args>
auto callPlugin(Callback callback, Args... args) {
  std::function<void()> pause;
  {
    std::lock_guard<std::mutex> guard(habits().pauseLock);
    // The pause is copied under pauseLock and run outside it, so a pause that blocks holds no
    // lock.
    pause = habits().pause;
  }
  if (pause) pause();
  if (!habits().underLock) return callback(args...);
  // Retaking the recursive lock reproduces an engine that calls back while holding its own lock.
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  return callback(args...);
}

}  // namespace

}  // namespace vesk::sim

using vesk::sim::Call;
using vesk::sim::ChannelObject;
using vesk::sim::Token;

extern "C" {

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_SetVolume(FMOD_CHANNEL* handle, float volume) {
  // Every entry point follows this order: lock and take any programmed failure, answer that
  // failure before checking handles, then look the handles up.
  Call call("FMOD_Channel_SetVolume");
  ChannelObject* channel = nullptr;
  // A programmed failure is returned even for a bad handle, and such a call is not recorded as a
  // dead-handle call.
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // The volume is stored as given, without clamping, and multiplies the channel's gain when
  // mixing.
  channel->state.volume = volume;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_GetIndex(FMOD_CHANNEL* handle, int* index) {
  Call call("FMOD_Channel_GetIndex");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  // A null output is refused before the handle lookup, so that call is not recorded even on an
  // ended handle.
  if (!index) return FMOD_ERR_INVALID_PARAM;
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  *index = channel->state.index;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_GetSystemObject(FMOD_CHANNEL* handle, FMOD_SYSTEM** system) {
  Call call("FMOD_Channel_GetSystemObject");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  // The answer is the system's token, handed back as a handle.
  if (!system) return FMOD_ERR_INVALID_PARAM;
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  *system = reinterpret_cast<FMOD_SYSTEM*>(channel->system);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_SetCallback(FMOD_CHANNEL* handle,
                                                                      FMOD_CHANNEL_CALLBACK callback) {
  Call call("FMOD_Channel_SetCallback");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // A null callback removes any callback installed earlier.
  channel->state.callback = callback;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_GetWaveData(FMOD_CHANNEL* handle, float* waveArray,
                                                                     int numValues, int channelOffset) {
  Call call("FMOD_Channel_GetWaveData");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  // At most 16384 values, and offset 0 for left or 1 for right.
  if (!waveArray || numValues <= 0 || numValues > 16384 || channelOffset < 0 || channelOffset > 1) {
    return FMOD_ERR_INVALID_PARAM;
  }
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // The latest numValues samples, oldest first; silence before the first.
  const std::vector<float>& samples = channelOffset == 0 ? channel->left : channel->right;
  // missing is positive when fewer samples are kept than asked for: 1024 asked with nothing kept
  // gives all zeros. When more are kept, the latest ones are given: 2000 kept and 1024 asked
  // starts at sample 976.
  const auto missing = static_cast<std::ptrdiff_t>(numValues) - static_cast<std::ptrdiff_t>(samples.size());
  for (int i = 0; i < numValues; ++i) {
    const std::ptrdiff_t at = i - missing;
    waveArray[i] = at >= 0 ? samples[static_cast<std::size_t>(at)] : 0.0f;
  }
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_AddDSP(FMOD_CHANNEL* handle, FMOD_DSP* dsp,
                                                                FMOD_DSPCONNECTION** connection) {
  Call call("FMOD_Channel_AddDSP");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // The channel is checked before the unit; a released unit gives INVALID_HANDLE.
  if (!call.dsp(dsp)) return FMOD_ERR_INVALID_HANDLE;
  // Units run in the order added, and a unit added twice runs twice per block.
  channel->state.dsps.push_back(reinterpret_cast<FMOD::DSP*>(dsp));
  // No connection objects exist; the caller always gets null.
  if (connection) *connection = nullptr;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_IsPlaying(FMOD_CHANNEL* handle, FMOD_BOOL* playing) {
  Call call("FMOD_Channel_IsPlaying");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  // A null output is refused before the handle lookup, as in GetIndex.
  if (!playing) return FMOD_ERR_INVALID_PARAM;
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  *playing = channel->state.playing ? 1 : 0;
  return FMOD_OK;
}

// A stopped channel is gone: its handle is invalid, and like the real
// engine it does not call back from inside the caller's call.
VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_Stop(FMOD_CHANNEL* handle) {
  // No end callback follows: the channel is removed at once.
  Call call("FMOD_Channel_Stop");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // The index becomes free and the handle answers INVALID_HANDLE, not stolen.
  call->removeChannel(reinterpret_cast<Token>(handle));
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_Set3DAttributes(FMOD_CHANNEL* handle,
                                                                         const FMOD_VECTOR* position,
                                                                         const FMOD_VECTOR* /*velocity*/) {
  Call call("FMOD_Channel_Set3DAttributes");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  // A null position keeps the old one; velocity plays no part in mixing.
  if (position) channel->state.position = *position;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Channel_SetPaused(FMOD_CHANNEL* handle, FMOD_BOOL paused) {
  Call call("FMOD_Channel_SetPaused");
  ChannelObject* channel = nullptr;
  if (call.failure()) return call.failure();
  if (FMOD_RESULT result = call.channel(handle, &channel)) return result;
  channel->state.paused = paused != 0;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_GetChannel(FMOD_SYSTEM* handle, int index,
                                                                   FMOD_CHANNEL** channel) {
  Call call("FMOD_System_GetChannel");
  // The output is set to null before any failure, so a caller sees null on every error but this
  // one.
  if (!channel) return FMOD_ERR_INVALID_PARAM;
  *channel = nullptr;
  if (call.failure()) return call.failure();
  vesk::sim::SystemObject* system = call.system(handle);
  if (!system) return FMOD_ERR_INVALID_HANDLE;
  auto found = system->channelByIndex.find(index);
  // An index with no live channel gives INVALID_PARAM.
  if (found == system->channelByIndex.end()) return FMOD_ERR_INVALID_PARAM;
  *channel = reinterpret_cast<FMOD_CHANNEL*>(found->second);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_Set3DRolloffCallback(FMOD_SYSTEM* handle,
                                                                             FMOD_3D_ROLLOFFCALLBACK callback) {
  Call call("FMOD_System_Set3DRolloffCallback");
  if (call.failure()) return call.failure();
  vesk::sim::SystemObject* system = call.system(handle);
  if (!system) return FMOD_ERR_INVALID_HANDLE;
  // A null callback removes the rolloff; mixing then uses a gain of 1.
  system->rolloff = callback;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_CreateDSPByType(FMOD_SYSTEM* handle, int type,
                                                                        FMOD_DSP** dsp) {
  Call call("FMOD_System_CreateDSPByType");
  // The output is cleared before the programmed failure, so a failed creation hands back null.
  if (!dsp) return FMOD_ERR_INVALID_PARAM;
  *dsp = nullptr;
  if (call.failure()) return call.failure();
  if (!call.system(handle)) return FMOD_ERR_INVALID_HANDLE;
  Token token = call->newToken();
  // The unit starts with no parameters set; mixing then uses its defaults.
  call->dsps[token].type = type;
  // Recorded as owned by the system, so shutting the system down releases the unit.
  call->ownerOf[token] = reinterpret_cast<Token>(handle);
  *dsp = reinterpret_cast<FMOD_DSP*>(token);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_PlayDSP(FMOD_SYSTEM* handle, int index, FMOD_DSP* dsp,
                                                                FMOD_BOOL paused, FMOD_CHANNEL** channel) {
  Call call("FMOD_System_PlayDSP");
  if (!channel) return FMOD_ERR_INVALID_PARAM;
  *channel = nullptr;
  if (call.failure()) return call.failure();
  if (!call.system(handle)) return FMOD_ERR_INVALID_HANDLE;
  // The system is checked before the unit, so a bad system is the one recorded.
  if (!call.dsp(dsp)) return FMOD_ERR_INVALID_HANDLE;
  // Starting a channel on an occupied index steals the channel that was there.
  Token token = call->startChannel(reinterpret_cast<Token>(handle), index);
  ChannelObject& started = call->channels.at(token);
  // readSource plays this unit as the channel's signal when the channel has no sound.
  started.state.source = reinterpret_cast<FMOD::DSP*>(dsp);
  started.state.paused = paused != 0;
  *channel = reinterpret_cast<FMOD_CHANNEL*>(token);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_GetVersion(FMOD_SYSTEM* handle, unsigned int* version) {
  Call call("FMOD_System_GetVersion");
  if (call.failure()) return call.failure();
  vesk::sim::SystemObject* system = call.system(handle);
  if (!system) return FMOD_ERR_INVALID_HANDLE;
  // Here the handle is checked before the null output, unlike GetIndex.
  if (!version) return FMOD_ERR_INVALID_PARAM;
  *version = system->version;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* handle, int count) {
  Call call("FMOD_System_SetSoftwareChannels");
  if (call.failure()) return call.failure();
  vesk::sim::SystemObject* system = call.system(handle);
  if (!system) return FMOD_ERR_INVALID_HANDLE;
  // Outside 0 to 4095 the count is refused and the old one stays.
  if (count < 0 || count > 4095) return FMOD_ERR_INVALID_PARAM;
  system->softwareChannels = count;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_CreateSound(FMOD_SYSTEM* handle, const char* nameOrData,
                                                                    FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                                                    FMOD_SOUND** sound) {
  Call call("FMOD_System_CreateSound");
  if (!sound) return FMOD_ERR_INVALID_PARAM;
  *sound = nullptr;
  if (call.failure()) return call.failure();
  if (!call.system(handle)) return FMOD_ERR_INVALID_HANDLE;
  // Playing from memory needs the memory and its length.
  if (!nameOrData || ((mode & FMOD_OPENMEMORY_POINT) && (!exinfo || exinfo->length == 0))) {
    // Memory mode needs exinfo with a non-zero length; a name without exinfo is accepted, but it
    // parses as zero bytes, so its play ends after the first mixed block.
    return FMOD_ERR_INVALID_PARAM;
  }
  // Sounds share the token sequence with systems, channels and units.
  Token token = call->newToken();
  call->ownerOf[token] = reinterpret_cast<Token>(handle);
  vesk::sim::SoundState& created = call->sounds[token];
  created.data = nameOrData;
  created.mode = mode;
  // Without exinfo both fields are 0.
  created.exinfoSize = exinfo ? exinfo->cbsize : 0;
  created.length = exinfo ? exinfo->length : 0;
  *sound = reinterpret_cast<FMOD_SOUND*>(token);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_System_PlaySound(FMOD_SYSTEM* handle, int index, FMOD_SOUND* sound,
                                                                  FMOD_BOOL paused, FMOD_CHANNEL** channel) {
  Call call("FMOD_System_PlaySound");
  if (!channel) return FMOD_ERR_INVALID_PARAM;
  *channel = nullptr;
  if (call.failure()) return call.failure();
  if (!call.system(handle)) return FMOD_ERR_INVALID_HANDLE;
  if (!call.sound(sound)) return FMOD_ERR_INVALID_HANDLE;
  // As with PlayDSP, this may steal the channel at the index.
  Token token = call->startChannel(reinterpret_cast<Token>(handle), index);
  ChannelObject& started = call->channels.at(token);
  // The sound's token doubles as its handle, and readSource uses it to find the samples.
  started.state.sound = reinterpret_cast<FMOD::Sound*>(sound);
  started.state.paused = paused != 0;
  // Only the latest plays are kept: a system nobody takes them from (a
  // test's, a long run's) must not grow with every squawk.
  std::vector<vesk::sim::SoundPlay>& plays = call->systems.at(reinterpret_cast<Token>(handle)).soundPlays;
  // When the list is full, the oldest play makes room for the new one.
  if (plays.size() == vesk::sim::kKeptSoundPlays) plays.erase(plays.begin());
  plays.push_back({started.state.sound, vesk::sim::channelHandle(token)});
  *channel = reinterpret_cast<FMOD_CHANNEL*>(token);
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_DSP_SetParameter(FMOD_DSP* handle, int index, float value) {
  Call call("FMOD_DSP_SetParameter");
  if (call.failure()) return call.failure();
  vesk::sim::DspState* dsp = call.dsp(handle);
  if (!dsp) return FMOD_ERR_INVALID_HANDLE;
  // The value may be clamped before it is stored; an unknown index for a known type fails and
  // stores nothing.
  if (FMOD_RESULT result = vesk::sim::clampParameter(dsp->type, index, &value)) return result;
  // Parameters are kept by index; runUnit reads indices 0 and 1.
  dsp->parameters[index] = value;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_DSP_SetBypass(FMOD_DSP* handle, FMOD_BOOL bypass) {
  Call call("FMOD_DSP_SetBypass");
  if (call.failure()) return call.failure();
  vesk::sim::DspState* dsp = call.dsp(handle);
  if (!dsp) return FMOD_ERR_INVALID_HANDLE;
  // A bypassed unit stays attached but leaves blocks untouched.
  dsp->bypass = bypass != 0;
  return FMOD_OK;
}

VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_DSP_Release(FMOD_DSP* handle) {
  Call call("FMOD_DSP_Release");
  if (call.failure()) return call.failure();
  // Releasing twice gives INVALID_HANDLE on the second call, which is recorded as an ended handle.
  if (!call.dsp(handle)) return FMOD_ERR_INVALID_HANDLE;
  auto* unit = reinterpret_cast<FMOD::DSP*>(handle);
  for (auto& [token, channel] : call->channels) {
    // Removes every occurrence from every channel's chain, so no channel runs an ended unit.
    std::erase(channel.state.dsps, unit);
    // A channel whose source unit is released keeps playing its fed voice instead.
    if (channel.state.source == unit) channel.state.source = nullptr;
  }
  // Dropping the processor loses the unit's oscillator phase and filter state.
  call->dsps.erase(reinterpret_cast<Token>(handle));
  call->processors.erase(reinterpret_cast<Token>(handle));
  call->ownerOf.erase(reinterpret_cast<Token>(handle));
  return FMOD_OK;
}

// Releasing a sound ends the channels that play it.
VESK_SIM_EXPORT FMOD_RESULT VESK_ENGINE_CALL FMOD_Sound_Release(FMOD_SOUND* handle) {
  Call call("FMOD_Sound_Release");
  if (call.failure()) return call.failure();
  if (!call.sound(handle)) return FMOD_ERR_INVALID_HANDLE;
  // Tokens are collected first, because removeChannel erases channels while the map is walked.
  std::vector<Token> playing;
  for (auto& [token, channel] : call->channels) {
    if (channel.state.sound == reinterpret_cast<FMOD::Sound*>(handle)) playing.push_back(token);
  }
  // These channels end without callbacks, as with Stop.
  for (Token token : playing) call->removeChannel(token);
  // The parsed samples go too, so a new sound reusing the data is parsed afresh.
  call->sounds.erase(reinterpret_cast<Token>(handle));
  call->soundSamples.erase(reinterpret_cast<Token>(handle));
  call->ownerOf.erase(reinterpret_cast<Token>(handle));
  return FMOD_OK;
}

}  // extern "C"

namespace vesk::sim {

const EngineApi& simulatedEngineApi() {
  // Aggregate initialisation is positional: each address fills EngineApi's next member in
  // declaration order.
  static const EngineApi api{
      &FMOD_Channel_SetVolume,      &FMOD_Channel_GetIndex,        &FMOD_Channel_GetSystemObject,
      &FMOD_Channel_SetCallback,    &FMOD_Channel_GetWaveData,     &FMOD_Channel_AddDSP,
      &FMOD_Channel_IsPlaying,      &FMOD_Channel_Stop,            &FMOD_Channel_Set3DAttributes,
      &FMOD_Channel_SetPaused,      &FMOD_System_GetChannel,       &FMOD_System_Set3DRolloffCallback,
      &FMOD_System_CreateDSPByType, &FMOD_System_PlayDSP,          &FMOD_System_GetVersion,
      &FMOD_System_SetSoftwareChannels, &FMOD_System_CreateSound, &FMOD_System_PlaySound,
      &FMOD_DSP_SetParameter,       &FMOD_DSP_SetBypass,           &FMOD_DSP_Release,
      &FMOD_Sound_Release,
  };
  return api;
}

void resetEngine() {
  // The thread is stopped before the lock is taken, so a block still being mixed can finish first.
  engine().mixing.stop();
  // Callback habits return to their defaults: under the lock, and no pause.
  setCallbacksUnderEngineLock(true);
  setCallbackPause(nullptr);
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // Handles from before the reset stay issued but find nothing, so any later use is recorded.
  engine().reset();
}

void setCallbacksUnderEngineLock(bool on) { habits().underLock = on; }

void setCallbackPause(std::function<void()> pause) {
  std::lock_guard<std::mutex> guard(habits().pauseLock);
  habits().pause = std::move(pause);
}

// Systems are created here, not through the exports; the version picks how unit types are read
// when mixing.
FMOD::System* createSystem(unsigned version) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  Token token = engine().newToken();
  engine().systems[token].version = version;
  return FMOD::System::fromHandle(reinterpret_cast<FMOD_SYSTEM*>(token));
}

FMOD::Channel* startChannel(FMOD::System* system, int index) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // An unknown system gives null rather than throwing from at().
  if (!engine().findSystem(system->handle())) return nullptr;
  // Uses the same index rules as playing, including stealing an occupied index.
  return channelHandle(engine().startChannel(reinterpret_cast<Token>(system->handle()), index));
}

FMOD_RESULT signalChannel(FMOD::Channel* channel, int type) {
  FMOD_CHANNEL_CALLBACK callback = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(engine().mutex);
    ChannelObject* signalled = nullptr;
    // An unknown or ended channel is ignored, and the result is OK.
    if (engine().findChannel(channel->handle(), &signalled) != FMOD_OK) return FMOD_OK;
    // An end event marks the channel not playing before the callback, so IsPlaying inside the
    // callback answers false.
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END) signalled->state.playing = false;
    // The callback address is read under the lock and called after the lock is released, through
    // callPlugin.
    callback = signalled->state.callback;
  }
  return callback ? callPlugin(callback, channel->handle(), type, nullptr, nullptr) : FMOD_OK;
}

void endChannel(FMOD::Channel* channel) {
  // The end callback runs first and can still use the channel; the removal comes after it.
  signalChannel(channel, FMOD_CHANNEL_CALLBACKTYPE_END);
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // Removal is skipped if the callback already stopped the channel.
  engine().removeChannel(reinterpret_cast<Token>(channel->handle()));
}

void shutDownSystem(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // Ends the system's channels, units and sounds without callbacks; the handles then answer
  // INVALID_HANDLE.
  engine().shutDown(reinterpret_cast<Token>(system->handle()));
}

float evaluateRolloff(FMOD::Channel* channel, float distance) {
  FMOD_3D_ROLLOFFCALLBACK rolloff = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(engine().mutex);
    ChannelObject* evaluated = nullptr;
    if (engine().findChannel(channel->handle(), &evaluated) == FMOD_OK) {
      // The rolloff is the channel's system's callback.
      rolloff = engine().systems.at(evaluated->system).rolloff;
    }
  }
  // With no rolloff, or no such channel, the gain is 1.
  return rolloff ? callPlugin(rolloff, channel->handle(), distance) : 1.0f;
}

bool channelState(FMOD::Channel* channel, ChannelState* state) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  ChannelObject* found = nullptr;
  if (engine().findChannel(channel->handle(), &found) != FMOD_OK) return false;
  *state = found->state;
  return true;
}

bool dspState(FMOD::DSP* dsp, DspState* state) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  DspState* found = engine().findDsp(dsp->handle());
  // The state is copied out only when the unit is live.
  if (found) *state = *found;
  return found != nullptr;
}

bool soundState(FMOD::Sound* sound, SoundState* state) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  auto found = engine().sounds.find(reinterpret_cast<Token>(sound->handle()));
  if (found == engine().sounds.end()) return false;
  *state = found->second;
  return true;
}

FMOD::Channel* channelAt(FMOD::System* system, int index) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  SystemObject* owner = engine().findSystem(system->handle());
  if (!owner) return nullptr;
  auto found = owner->channelByIndex.find(index);
  // A free index gives null.
  return found == owner->channelByIndex.end() ? nullptr : channelHandle(found->second);
}

std::vector<FMOD::Channel*> channels(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  std::vector<FMOD::Channel*> result;
  if (SystemObject* owner = engine().findSystem(system->handle())) {
    // Ascending index order, from the ordered map.
    for (const auto& [index, token] : owner->channelByIndex) result.push_back(channelHandle(token));
  }
  return result;
}

FMOD_3D_ROLLOFFCALLBACK rolloffCallback(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  SystemObject* owner = engine().findSystem(system->handle());
  return owner ? owner->rolloff : nullptr;
}

int softwareChannels(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  SystemObject* owner = engine().findSystem(system->handle());
  return owner ? owner->softwareChannels : 0;
}

std::vector<SoundPlay> takeSoundPlays(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  SystemObject* owner = engine().findSystem(system->handle());
  // Hands over the recorded plays and leaves an empty list for the next call.
  return owner ? std::exchange(owner->soundPlays, {}) : std::vector<SoundPlay>{};
}

std::vector<std::string> installedCallbacks() {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  std::vector<std::string> installed;
  for (const auto& [token, system] : engine().systems) {
    // Callbacks are only named here, by kind and channel index, not by address.
    if (system.rolloff) installed.push_back("rolloff callback on a system");
  }
  for (const auto& [token, channel] : engine().channels) {
    if (channel.state.callback) {
      // Channel callbacks are listed by index, one entry per live channel that still has one.
      installed.push_back("callback on the channel at index " + std::to_string(channel.state.index));
    }
  }
  return installed;
}

std::vector<std::string> deadHandleCalls() {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // Returns a copy, so later calls do not change what the caller holds.
  return engine().deadHandleCalls;
}

int liveDspCount() {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  return static_cast<int>(engine().dsps.size());
}

int liveSoundCount() {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  return static_cast<int>(engine().sounds.size());
}

void setWaveData(FMOD::Channel* channel, std::vector<float> left, std::vector<float> right) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  ChannelObject* found = nullptr;
  // An ended channel is ignored, and its data is discarded.
  if (engine().findChannel(channel->handle(), &found) != FMOD_OK) return;
  // The next mixed block shifts this data and appends to it, so it reads back unchanged only until
  // mixing.
  found->left = std::move(left);
  found->right = std::move(right);
}

void failNext(const std::string& entryPoint, FMOD_RESULT result) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // A second one-shot failure for the same name replaces the first.
  engine().failures[entryPoint] = result;
}

void failAlways(const std::string& entryPoint, FMOD_RESULT result) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // FMOD_OK clears the standing failure; any other result sets or replaces it.
  if (result == FMOD_OK) {
    engine().standingFailures.erase(entryPoint);
  } else {
    engine().standingFailures[entryPoint] = result;
  }
}

// Mixing. Each block: under the lock, the channels to evaluate; the
// rolloff callback for each, as the habits say (it may call back into the
// engine: the lock is recursive); under the lock, each channel's source,
// units, volume, 3D gain and pan; then the end of channels whose sound
// played out.

namespace {

// A parameter the caller never set has the real engine's default.
float parameter(const DspState& unit, int index, float unset) {
  // A parameter that was never set falls back to the given default.
  auto found = unit.parameters.find(index);
  return found == unit.parameters.end() ? unset : found->second;
}

UnitKind unitKind(int type, unsigned version) {
  if (type == FMOD_DSP_TYPE_DISTORTION) return UnitKind::Distortion;
  if (type == FMOD_DSP_TYPE_OSCILLATOR) return UnitKind::Oscillator;
  bool newNumbers = version >= kEngineVersionWithNewDspNumbers;
  // Systems from the version with the new numbers on read the low-pass as the current type number;
  // older ones read the earlier number.
  if (type == (newNumbers ? FMOD_DSP_TYPE_LOWPASS_SIMPLE : FMOD_DSP_TYPE_LOWPASS_SIMPLE_BEFORE_4_38)) {
    return UnitKind::LowPass;
  }
  // Any other type leaves the block as it is.
  return UnitKind::PassThrough;
}

// Runs a live, active unit over the block; a bypassed or released one is
// skipped.
void runUnit(Engine& state, Token unit, unsigned version, float* block) {
  auto found = state.dsps.find(unit);
  // A released or bypassed unit leaves the block unchanged.
  if (found == state.dsps.end() || found->second.bypass) return;
  const DspState& settings = found->second;
  UnitKind kind = unitKind(settings.type, version);
  // Defaults: waveform 0 (sine) for an oscillator, a 5000 Hz cut-off for a low-pass, level 0.5 for
  // a distortion.
  float first = parameter(settings, 0, kind == UnitKind::Oscillator ? 0.0f : kind == UnitKind::LowPass ? 5000.0f : 0.5f);
  // Parameter 1 matters only to an oscillator, where it is the rate, 220 Hz by default.
  float second = parameter(settings, 1, 220.0f);
  // operator[] creates a processor on the unit's first block; its state then persists between
  // blocks.
  state.processors[unit].process(kind, first, second, block, kBlockFrames);
}

// The channel's source for this block: its sound, the unit it plays, or
// the voice fed to it. True when its sound has played out.
bool readSource(Engine& state, ChannelObject& channel, std::int64_t frame, unsigned version, float* block) {
  // Cleared first, so a sound's short tail or a unit that fills nothing leaves silence.
  std::fill(block, block + kBlockFrames, 0.0f);
  if (channel.state.sound) {
    auto token = reinterpret_cast<Token>(channel.state.sound);
    auto parsed = state.soundSamples.find(token);
    if (parsed == state.soundSamples.end()) {
      const SoundState& sound = state.sounds.at(token);
      // A sound is parsed on its first play and cached, so later plays share the samples.
      parsed = state.soundSamples.emplace(token, parseWave(sound.data, sound.length)).first;
    }
    const std::vector<float>& samples = parsed->second;
    // Copies whatever remains, capped at one block: with 1000 samples and position 882, 118 are
    // copied and the rest stays zero.
    std::size_t count = std::min<std::size_t>(kBlockFrames, samples.size() - std::min(channel.soundPosition, samples.size()));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(channel.soundPosition), count, block);
    channel.soundPosition += count;
    // True once the position reaches the end, so a sound shorter than one block ends in its first
    // block, and an empty one ends at once.
    return channel.soundPosition >= samples.size();
  }
  if (channel.state.source) {
    // The source unit works on the zeroed block: an oscillator replaces it, and any other kind
    // leaves it silent.
    runUnit(state, reinterpret_cast<Token>(channel.state.source), version, block);
    return false;
  }
  // The fed voice is read at the system's frame clock and discarded up to the block's end.
  channel.voice.take(frame, block, kBlockFrames);
  return false;
}

struct Evaluation {
  Token channel;
  float distance;
  // Stays 1 when the system has no rolloff callback.
  float gain = 1.0f;
};

FMOD_VECTOR relativeTo(const FMOD_VECTOR& listener, const FMOD_VECTOR& position) {
  return {position.x - listener.x, position.y - listener.y, position.z - listener.z};
}

// Adds one block of the system's output into mix (interleaved stereo).
void mixBlock(Token systemToken, float* mix) {
  Engine& state = engine();
  FMOD_3D_ROLLOFFCALLBACK rolloff = nullptr;
  std::vector<Evaluation> evaluations;
  {
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    auto system = state.systems.find(systemToken);
    // A system shut down before this block mixes nothing and keeps its clock.
    if (system == state.systems.end()) return;
    rolloff = system->second.rolloff;
    for (const auto& [index, token] : system->second.channelByIndex) {
      const ChannelState& channel = state.channels.at(token).state;
      // Paused and stopped channels are skipped entirely: their history does not move, and frames
      // fed to their voice that fall before a later block are dropped then.
      if (channel.paused || !channel.playing) continue;
      FMOD_VECTOR relative = relativeTo(system->second.listener, channel.position);
      // This distance is what the rolloff sees, taken before any callback can move the channel.
      float distance = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
      evaluations.push_back({token, distance});
    }
  }
  if (rolloff) {
    for (Evaluation& evaluation : evaluations) {
      // Called with the engine lock released; the callback may call entry points that change or
      // end channels, hence the lookups again below.
      evaluation.gain = callPlugin(rolloff, reinterpret_cast<FMOD_CHANNEL*>(evaluation.channel), evaluation.distance);
    }
  }
  std::vector<Token> playedOut;
  {
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    auto system = state.systems.find(systemToken);
    // The system may have been shut down during the callbacks.
    if (system == state.systems.end()) return;
    SystemObject& owner = system->second;
    // One scratch block is reused for every channel; readSource clears it each time.
    float block[kBlockFrames];
    for (const Evaluation& evaluation : evaluations) {
      auto found = state.channels.find(evaluation.channel);
      // Channels that ended or were paused during the callbacks are skipped.
      if (found == state.channels.end() || found->second.state.paused) continue;  // changed meanwhile
      ChannelObject& channel = found->second;
      // Every channel in the block reads its source at the same frame, the system's clock.
      bool ended = readSource(state, channel, owner.mixedFrames, owner.version, block);
      for (FMOD::DSP* unit : channel.state.dsps) runUnit(state, reinterpret_cast<Token>(unit), owner.version, block);
      // The gain uses the distance from before the callbacks, while the pan uses the channel's
      // current position.
      panInto(block, channel.state.volume * evaluation.gain, relativeTo(owner.listener, channel.state.position), mix,
              channel.left, channel.right);
      // A played-out channel still contributes its final block before it ends.
      if (ended) playedOut.push_back(evaluation.channel);
    }
    // The clock advances a full block even when no channel played.
    owner.mixedFrames += kBlockFrames;
  }
  // The lock is released before this, so each end callback runs through callPlugin, after which
  // the channel is removed.
  for (Token token : playedOut) endChannel(channelHandle(token));
}

}  // namespace

void setListenerPosition(FMOD::System* system, const FMOD_VECTOR& position) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  // Later blocks measure distances and directions from this position.
  if (SystemObject* owner = engine().findSystem(system->handle())) owner->listener = position;
}

void feedChannel(FMOD::Channel* channel, std::int64_t atFrame, const std::vector<float>& samples) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  ChannelObject* found = nullptr;
  // An ended channel's samples are dropped silently.
  if (engine().findChannel(channel->handle(), &found) == FMOD_OK) found->voice.feed(atFrame, samples.data(), samples.size());
}

std::vector<float> render(FMOD::System* system, int blocks) {
  // A negative block count gives an empty mix.
  std::vector<float> mix(static_cast<std::size_t>(std::max(blocks, 0)) * kBlockFrames * kOutputChannels, 0.0f);
  auto token = reinterpret_cast<Token>(system->handle());
  // The lambda captures by reference, which holds because run returns only after the job is done.
  engine().mixing.run([&] {
    for (int block = 0; block < blocks; ++block) {
      mixBlock(token, mix.data() + static_cast<std::size_t>(block) * kBlockFrames * kOutputChannels);
    }
  });
  return mix;
}

std::vector<float> renderUntil(FMOD::System* system, double seconds) {
  auto target = static_cast<std::int64_t>(seconds * kMixRate);
  // Only whole blocks are rendered, rounded down: from frame 0, 1 s is 100 blocks and 0.015 s is
  // 661 frames, one block; a target already passed renders nothing.
  return render(system, static_cast<int>(std::max<std::int64_t>(target - mixedFrames(system), 0) / kBlockFrames));
}

std::int64_t mixedFrames(FMOD::System* system) {
  std::lock_guard<std::recursive_mutex> guard(engine().mutex);
  SystemObject* owner = engine().findSystem(system->handle());
  // An unknown system reports 0.
  return owner ? owner->mixedFrames : 0;
}

}  // namespace vesk::sim
