/*
 * SimSystem owns every channel (a map by index), effect unit and sound through unique_ptrs and
 * hands out raw pointers to them; channels point at units and sounds without owning them. One
 * recursive mutex in the system guards objects of all three kinds, each taking it through Guard.
 * Operations with a failure hook consult takeFailure first, so a result programmed with failNext
 * is returned once and that call changes nothing. Releasing a unit or sound detaches it from every
 * channel before destroying it.
 */
#include "tools/simulator/SimulatedEngine.h"

#include <algorithm>
#include <string>

namespace vesk::sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
constexpr unsigned kSimulatedVersion = 0x00044400;
}  // namespace

// --- effect units

FMOD_RESULT SimDSP::setParameter(int index, float value) {
  Guard guard(system_.mutex_);
  // takeFailure removes the programmed result, so only this one call fails and the parameter is
  // left as it was.
  if (FMOD_RESULT failure = system_.takeFailure("setParameter")) return failure;
  parameters_[index] = value;
  return FMOD_OK;
}

FMOD_RESULT SimDSP::setBypass(bool bypass) {
  Guard guard(system_.mutex_);
  bypass_ = bypass;
  return FMOD_OK;
}

FMOD_RESULT SimDSP::release() {
  Guard guard(system_.mutex_);
  // Channels keep raw pointers to units, so each is cleared first; the erase_if then destroys this
  // object through its unique_ptr, and nothing of it may be touched afterwards.
  for (auto& [index, channel] : system_.channels_) {
    // std::erase drops every copy, also when addDSP added the unit twice.
    std::erase(channel->dsps_, this);
    if (channel->source_ == this) channel->source_ = nullptr;
  }
  std::erase_if(system_.dsps_, [this](const std::unique_ptr<SimDSP>& dsp) { return dsp.get() == this; });
  return FMOD_OK;  // this object is gone now
}

float SimDSP::parameter(int index) const {
  Guard guard(system_.mutex_);
  // A parameter never set reads as 0.0f.
  auto found = parameters_.find(index);
  return found == parameters_.end() ? 0.0f : found->second;
}

bool SimDSP::bypass() const {
  Guard guard(system_.mutex_);
  return bypass_;
}

// --- sounds

FMOD_RESULT SimSound::release() {
  Guard guard(system_.mutex_);
  // As for units: each channel's sound_ is cleared before the erase destroys this sound.
  for (auto& [index, channel] : system_.channels_) {
    if (channel->sound_ == this) channel->sound_ = nullptr;
  }
  std::erase_if(system_.sounds_, [this](const std::unique_ptr<SimSound>& sound) { return sound.get() == this; });
  return FMOD_OK;
}

// --- channels

FMOD_RESULT SimChannel::setVolume(float volume) {
  Guard guard(system_.mutex_);
  if (FMOD_RESULT failure = system_.takeFailure("setVolume")) return failure;
  volume_ = volume;
  return FMOD_OK;
}

// No lock: index_ is only set by the constructor.
FMOD_RESULT SimChannel::getIndex(int* index) {
  *index = index_;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::getSystemObject(FMOD::System** system) {
  *system = &system_;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::setCallback(FMOD_CHANNEL_CALLBACK callback) {
  Guard guard(system_.mutex_);
  callback_ = callback;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::getWaveData(float* waveArray, int numValues, int channelOffset) {
  Guard guard(system_.mutex_);
  // Both output channels, offsets 0 and 1, read the same data; indices past it read zero, so with
  // 3 samples programmed and numValues 5 the last two values are 0.0f.
  if (numValues <= 0 || channelOffset < 0 || channelOffset > 1) return FMOD_ERR_INVALID_PARAM;
  for (int i = 0; i < numValues; ++i) {
    auto at = static_cast<std::size_t>(i);
    waveArray[i] = at < waveData_.size() ? waveData_[at] : 0.0f;
  }
  return FMOD_OK;
}

FMOD_RESULT SimChannel::addDSP(FMOD::DSP* dsp, FMOD::DSPConnection** connection) {
  Guard guard(system_.mutex_);
  if (FMOD_RESULT failure = system_.takeFailure("addDSP")) return failure;
  if (!dsp) return FMOD_ERR_INVALID_PARAM;
  // The cast takes dsp to come from this engine; no DSPConnection is simulated, so connection gets
  // null.
  dsps_.push_back(static_cast<SimDSP*>(dsp));
  if (connection) *connection = nullptr;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::isPlaying(bool* playing) {
  Guard guard(system_.mutex_);
  *playing = playing_;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::stop() {
  Guard guard(system_.mutex_);
  playing_ = false;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR*) {
  Guard guard(system_.mutex_);
  // A null position keeps the previous one; velocity is ignored.
  if (position) position_ = *position;
  return FMOD_OK;
}

FMOD_RESULT SimChannel::setPaused(bool paused) {
  Guard guard(system_.mutex_);
  paused_ = paused;
  return FMOD_OK;
}

float SimChannel::volume() const {
  Guard guard(system_.mutex_);
  return volume_;
}

bool SimChannel::paused() const {
  Guard guard(system_.mutex_);
  return paused_;
}

bool SimChannel::playing() const {
  Guard guard(system_.mutex_);
  return playing_;
}

FMOD_VECTOR SimChannel::position() const {
  Guard guard(system_.mutex_);
  return position_;
}

std::vector<SimDSP*> SimChannel::dsps() const {
  Guard guard(system_.mutex_);
  return dsps_;
}

FMOD_CHANNEL_CALLBACK SimChannel::callback() const {
  Guard guard(system_.mutex_);
  return callback_;
}

void SimChannel::setWaveData(std::vector<float> samples) {
  Guard guard(system_.mutex_);
  waveData_ = std::move(samples);
}

FMOD::Sound* SimChannel::sound() const {
  Guard guard(system_.mutex_);
  return sound_;
}

FMOD::DSP* SimChannel::source() const {
  Guard guard(system_.mutex_);
  return source_;
}

// --- system

SimSystem::SimSystem() = default;
SimSystem::~SimSystem() = default;

FMOD_RESULT SimSystem::getChannel(int channelId, FMOD::Channel** channel) {
  Guard guard(mutex_);
  *channel = nullptr;
  if (FMOD_RESULT failure = takeFailure("getChannel")) return failure;
  auto found = channels_.find(channelId);
  if (found == channels_.end()) return FMOD_ERR_INVALID_HANDLE;
  *channel = found->second.get();
  return FMOD_OK;
}

FMOD_RESULT SimSystem::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback) {
  Guard guard(mutex_);
  rolloff_ = callback;
  return FMOD_OK;
}

FMOD_RESULT SimSystem::createDSPByType(FMOD_DSP_TYPE type, FMOD::DSP** dsp) {
  Guard guard(mutex_);
  *dsp = nullptr;
  if (FMOD_RESULT failure = takeFailure("createDSPByType")) return failure;
  dsps_.push_back(std::make_unique<SimDSP>(*this, type));
  *dsp = dsps_.back().get();
  return FMOD_OK;
}

FMOD_RESULT SimSystem::playDSP(int channelId, FMOD::DSP* dsp, bool paused, FMOD::Channel** channel) {
  Guard guard(mutex_);
  *channel = nullptr;
  if (FMOD_RESULT failure = takeFailure("playDSP")) return failure;
  // Replaces any channel already at channelId; pointers to the old one dangle.
  SimChannel* started = startChannelLocked(channelId);
  started->source_ = dsp;
  started->paused_ = paused;
  *channel = started;
  return FMOD_OK;
}

FMOD_RESULT SimSystem::getVersion(unsigned int* version) {
  *version = kSimulatedVersion;
  return FMOD_OK;
}

FMOD_RESULT SimSystem::setSoftwareChannels(int numSoftwareChannels) {
  Guard guard(mutex_);
  softwareChannels_ = numSoftwareChannels;
  return FMOD_OK;
}

FMOD_RESULT SimSystem::createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                   FMOD::Sound** sound) {
  Guard guard(mutex_);
  *sound = nullptr;
  if (FMOD_RESULT failure = takeFailure("createSound")) return failure;
  if (!nameOrData) return FMOD_ERR_INVALID_PARAM;
  // The SimSound keeps the caller's pointer, not a copy of the text; length is 0 without exinfo.
  sounds_.push_back(std::make_unique<SimSound>(*this, nameOrData, mode, exinfo ? exinfo->length : 0));
  *sound = sounds_.back().get();
  return FMOD_OK;
}

FMOD_RESULT SimSystem::playSound(int channelId, FMOD::Sound* sound, bool paused, FMOD::Channel** channel) {
  Guard guard(mutex_);
  *channel = nullptr;
  if (FMOD_RESULT failure = takeFailure("playSound")) return failure;
  SimChannel* started = startChannelLocked(channelId);
  started->sound_ = sound;
  started->paused_ = paused;
  *channel = started;
  return FMOD_OK;
}

SimChannel* SimSystem::startChannel(int index) {
  Guard guard(mutex_);
  return startChannelLocked(index);
}

// Caller holds mutex_. Assigning into the map destroys a channel already at that index.
SimChannel* SimSystem::startChannelLocked(int index) {
  if (index == FMOD_CHANNEL_FREE) index = freeIndexLocked();
  auto channel = std::make_unique<SimChannel>(*this, index);
  SimChannel* started = channel.get();
  channels_[index] = std::move(channel);
  return started;
}

int SimSystem::freeIndexLocked() const {
  int index = 0;
  while (channels_.count(index)) ++index;
  return index;
}

void SimSystem::endChannel(int index) {
  SimChannel* ending = nullptr;
  FMOD_CHANNEL_CALLBACK callback = nullptr;
  {
    Guard guard(mutex_);
    auto found = channels_.find(index);
    if (found == channels_.end()) return;
    ending = found->second.get();
    ending->playing_ = false;
    callback = ending->callback_;
  }
  if (callback) callback(ending, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr);
  Guard guard(mutex_);
  // The callback or another thread may have started a new channel at this index; erasing only when
  // the same object is still there keeps that one.
  auto found = channels_.find(index);
  if (found != channels_.end() && found->second.get() == ending) channels_.erase(found);
}

SimChannel* SimSystem::channel(int index) const {
  Guard guard(mutex_);
  auto found = channels_.find(index);
  return found == channels_.end() ? nullptr : found->second.get();
}

FMOD_3D_ROLLOFFCALLBACK SimSystem::rolloffCallback() const {
  Guard guard(mutex_);
  return rolloff_;
}

int SimSystem::softwareChannels() const {
  Guard guard(mutex_);
  return softwareChannels_;
}

// Units created and not yet released.
int SimSystem::liveDSPCount() const {
  Guard guard(mutex_);
  return static_cast<int>(dsps_.size());
}

// Sounds created and not yet released.
int SimSystem::liveSoundCount() const {
  Guard guard(mutex_);
  return static_cast<int>(sounds_.size());
}

void SimSystem::failNext(const char* operation, FMOD_RESULT result) {
  Guard guard(mutex_);
  // A second failNext for the same operation overwrites the pending result.
  failures_[operation] = result;
}

// Caller holds mutex_; takeFailure does not lock.
FMOD_RESULT SimSystem::takeFailure(const char* operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return FMOD_OK;
  FMOD_RESULT result = found->second;
  failures_.erase(found);
  return result;
}

}  // namespace vesk::sim
