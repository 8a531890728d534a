/*
 * Gives the FMOD classes their bodies by forwarding each method to the engine's C entry point in a
 * table that the binding publishes through one atomic pointer. Every method goes through call,
 * which reads the table at that moment and answers kNoEngine when none is bound, so unbinding
 * takes effect at the next call. Methods with a handle out-parameter receive the engine's C
 * handle, then hand it back as the matching FMOD pointer, or null on any failure. lowPassDspType
 * and channelStillAt build on these methods.
 */
#include "plugin/voice/AudioEngine.h"

#include <atomic>

namespace vesk {

namespace {
// Null until a table is published; atomic so that audioEngineBound and the wrappers may read it on
// any thread, the audio thread included.
std::atomic<const EngineApi*> gApi{nullptr};
}  // namespace

// Set once, before any handle reaches the plugin; the acquire load pairs
// with the release store of the binding.
const EngineApi* engineApi() { return gApi.load(std::memory_order_acquire); }

// The release store makes the table's filled-in entries visible to any thread whose acquire load
// sees the pointer.
void publishEngineApi(const EngineApi* api) { gApi.store(api, std::memory_order_release); }

bool audioEngineBound() { return engineApi() != nullptr; }

// Publishing null unbinds: every later call then answers kNoEngine.
void useEngineApiForTesting(const EngineApi* api) { publishEngineApi(api); }

int lowPassDspType(FMOD::System* system) {
  unsigned version = 0;
  // An engine reporting 0x00043700 is older than 0x00043800 and gets type 19. A failed version
  // query, kNoEngine included, leaves the condition false, so the answer is 18.
  if (system->getVersion(&version) == FMOD_OK && version < kEngineVersionWithNewDspNumbers) {
    return FMOD_DSP_TYPE_LOWPASS_SIMPLE_BEFORE_4_38;
  }
  return FMOD_DSP_TYPE_LOWPASS_SIMPLE;
}

bool channelStillAt(FMOD::System* system, int index, FMOD::Channel* channel) {
  // Null or negative input answers false without calling the engine.
  if (!system || !channel || index < 0) return false;
  FMOD::Channel* now = nullptr;
  // The handles are compared by address, so a slot the engine has since given to another channel
  // answers false.
  return system->getChannel(index, &now) == FMOD_OK && now == channel;
}

}  // namespace vesk

namespace FMOD {

namespace {

// Calls one entry point of the bound engine, or answers kNoEngine.
template <typename Entry, typename... Args>
FMOD_RESULT call(Entry vesk::EngineApi::*entry, Args... args) {
  const vesk::EngineApi* api = vesk::engineApi();
  // Calls through the pointer to member, passing the arguments on unchanged.
  return api ? (api->*entry)(args...) : kNoEngine;
}

// A null wrapper passes a null handle on to the engine, which judges it.
FMOD_DSP* handleOf(DSP* dsp) { return dsp ? dsp->handle() : nullptr; }
FMOD_SOUND* handleOf(Sound* sound) { return sound ? sound->handle() : nullptr; }

}  // namespace

FMOD_RESULT Channel::setVolume(float volume) { return call(&vesk::EngineApi::Channel_SetVolume, handle(), volume); }

FMOD_RESULT Channel::getIndex(int* index) { return call(&vesk::EngineApi::Channel_GetIndex, handle(), index); }

FMOD_RESULT Channel::getSystemObject(System** system) {
  FMOD_SYSTEM* engineSystem = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::Channel_GetSystemObject, handle(), &engineSystem);
  *system = result == FMOD_OK ? System::fromHandle(engineSystem) : nullptr;
  return result;
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback) {
  return call(&vesk::EngineApi::Channel_SetCallback, handle(), callback);
}

FMOD_RESULT Channel::getWaveData(float* waveArray, int numValues, int channelOffset) {
  return call(&vesk::EngineApi::Channel_GetWaveData, handle(), waveArray, numValues, channelOffset);
}

FMOD_RESULT Channel::addDSP(DSP* dsp, FMOD_DSPCONNECTION** connection) {
  return call(&vesk::EngineApi::Channel_AddDSP, handle(), handleOf(dsp), connection);
}

FMOD_RESULT Channel::isPlaying(bool* playing) {
  FMOD_BOOL value = 0;
  // Starts at zero so that a failed call leaves nothing undefined behind.
  FMOD_RESULT result = call(&vesk::EngineApi::Channel_IsPlaying, handle(), &value);
  *playing = result == FMOD_OK && value != 0;
  return result;
}

FMOD_RESULT Channel::stop() { return call(&vesk::EngineApi::Channel_Stop, handle()); }

FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity) {
  return call(&vesk::EngineApi::Channel_Set3DAttributes, handle(), position, velocity);
}

FMOD_RESULT Channel::setPaused(bool paused) {
  // The bool crosses as a 4-byte FMOD_BOOL, 1 or 0.
  return call(&vesk::EngineApi::Channel_SetPaused, handle(), FMOD_BOOL{paused ? 1 : 0});
}

FMOD_RESULT DSP::setParameter(int index, float value) {
  return call(&vesk::EngineApi::DSP_SetParameter, handle(), index, value);
}

FMOD_RESULT DSP::setBypass(bool bypass) {
  return call(&vesk::EngineApi::DSP_SetBypass, handle(), FMOD_BOOL{bypass ? 1 : 0});
}

FMOD_RESULT DSP::release() { return call(&vesk::EngineApi::DSP_Release, handle()); }

FMOD_RESULT Sound::release() { return call(&vesk::EngineApi::Sound_Release, handle()); }

FMOD_RESULT System::getChannel(int channelId, Channel** channel) {
  FMOD_CHANNEL* engineChannel = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::System_GetChannel, handle(), channelId, &engineChannel);
  *channel = result == FMOD_OK ? Channel::fromHandle(engineChannel) : nullptr;
  return result;
}

FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback) {
  return call(&vesk::EngineApi::System_Set3DRolloffCallback, handle(), callback);
}

FMOD_RESULT System::createDSPByType(int type, DSP** dsp) {
  FMOD_DSP* engineDsp = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::System_CreateDSPByType, handle(), type, &engineDsp);
  *dsp = result == FMOD_OK ? reinterpret_cast<DSP*>(engineDsp) : nullptr;
  return result;
}

FMOD_RESULT System::playDSP(int channelId, DSP* dsp, bool paused, Channel** channel) {
  FMOD_CHANNEL* engineChannel = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::System_PlayDSP, handle(), channelId, handleOf(dsp),
                            FMOD_BOOL{paused ? 1 : 0}, &engineChannel);
  *channel = result == FMOD_OK ? Channel::fromHandle(engineChannel) : nullptr;
  return result;
}

FMOD_RESULT System::getVersion(unsigned int* version) {
  return call(&vesk::EngineApi::System_GetVersion, handle(), version);
}

FMOD_RESULT System::setSoftwareChannels(int numSoftwareChannels) {
  return call(&vesk::EngineApi::System_SetSoftwareChannels, handle(), numSoftwareChannels);
}

FMOD_RESULT System::createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                Sound** sound) {
  FMOD_SOUND* engineSound = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::System_CreateSound, handle(), nameOrData, mode, exinfo, &engineSound);
  *sound = result == FMOD_OK ? reinterpret_cast<Sound*>(engineSound) : nullptr;
  return result;
}

FMOD_RESULT System::playSound(int channelId, Sound* sound, bool paused, Channel** channel) {
  FMOD_CHANNEL* engineChannel = nullptr;
  FMOD_RESULT result = call(&vesk::EngineApi::System_PlaySound, handle(), channelId, handleOf(sound),
                            FMOD_BOOL{paused ? 1 : 0}, &engineChannel);
  *channel = result == FMOD_OK ? Channel::fromHandle(engineChannel) : nullptr;
  return result;
}

}  // namespace FMOD
