#include "plugin/voice/SoundLibrary.h"

#include <cstring>
#include <thread>

#include "plugin/core/LogFile.h"
#include "plugin/core/VoiceClient.h"
#include "plugin/voice/WaveResource.h"

namespace vesk {

namespace {

constexpr int kSoftwareChannels = 64;
constexpr FMOD_MODE kSoundMode = FMOD_OPENMEMORY_POINT | FMOD_CREATESAMPLE | FMOD_SOFTWARE;
constexpr auto kAudioSystemRetryPause = std::chrono::milliseconds(20);

// The host may not have its engine ready at the moment the connection is
// reported; it is asked again after a short pause, for a bounded time.
FMOD::System* askHostForAudioSystem(std::chrono::milliseconds patience, ConnectionHandle* connection) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    FMOD::System* system = nullptr;
    *connection = voiceClient().currentConnection();
    if (voiceClient().audioSystem(*connection, &system) == 0 && system) return system;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(kAudioSystemRetryPause);
  }
}

}  // namespace

SoundLibrary::SoundLibrary(std::chrono::milliseconds patience) {
  if (!audioEngineBound()) return;  // the binding has logged why
  FMOD::System* system = askHostForAudioSystem(patience, &connection_);
  if (!system) {
    log("The voice client gave no audio engine within %lld ms: no squawks until it gives one",
        static_cast<long long>(patience.count()));
    systemMissing_ = true;
    return;
  }
  system->setSoftwareChannels(kSoftwareChannels);
  load(system);
}

SoundLibrary::~SoundLibrary() {
  stopSquawk();
  for (const auto& entry : sounds_) {
    if (entry->sound) entry->sound->release();
  }
}

// A squawk that has played to its end left a handle that must not be used.
void SoundLibrary::stopSquawk() {
  if (channelStillAt(system_, channelIndex_, channel_)) channel_->stop();
  channel_ = nullptr;
  channelIndex_ = -1;
}

void SoundLibrary::playbackShutDown(ConnectionHandle connection) {
  if (!system_ || connection != connection_) return;
  system_ = nullptr;
  channel_ = nullptr;
  channelIndex_ = -1;
  for (const auto& entry : sounds_) entry->sound = nullptr;
}

void SoundLibrary::load(FMOD::System* system) {
  system_ = system;
  unsigned version = 0;
  system_->getVersion(&version);
  log("FMOD Version: %08x", version);

  const struct {
    int resource;
    const char* name;
  } squawks[] = {{kSquawkOnResource, kSquawkOn}, {kSquawkOffResource, kSquawkOff}};
  for (const auto& squawk : squawks) {
    WaveResource wave = findWaveResource(squawk.resource);
    auto entry = std::make_unique<SoundEntry>(SoundEntry{squawk.name, wave.data, nullptr, wave.size});
    if (wave.data) {
      createSound(*entry);
    } else {
      logError("The plugin module has no WAVE resource %d (%s)", squawk.resource, squawk.name);
    }
    sounds_.push_back(std::move(entry));
  }
}

// A sound the engine refused is asked for again when it is next played, so
// that one refusal does not silence the squawks for the whole connection.
void SoundLibrary::createSound(SoundEntry& entry) {
  FMOD_CREATESOUNDEXINFO exinfo;
  std::memset(&exinfo, 0, sizeof exinfo);
  exinfo.cbsize = sizeof exinfo;
  exinfo.length = entry.length;
  FMOD_RESULT result = system_->createSound(entry.data, kSoundMode, &exinfo, &entry.sound);
  if (result != FMOD_OK) {
    entry.sound = nullptr;
    logFmodError(result);
  }
}

SoundEntry* SoundLibrary::findSound(const char* name) {
  for (const auto& entry : sounds_) {
    if (std::strcmp(entry->name, name) == 0) return entry.get();
  }
  return nullptr;
}

void SoundLibrary::play(const char* name, const HostVector& at) {
  if (systemMissing_) {
    // Asked once more for each squawk, without waiting: one refusal of the
    // host does not silence the squawks for the whole connection.
    FMOD::System* system = askHostForAudioSystem(std::chrono::milliseconds(0), &connection_);
    if (!system) return;
    systemMissing_ = false;
    system->setSoftwareChannels(kSoftwareChannels);
    load(system);
  }
  SoundEntry* entry = findSound(name);
  if (!entry) return;
  if (!entry->sound && entry->data && system_) createSound(*entry);
  if (!entry->sound) return;
  stopSquawk();
  if (system_->playSound(FMOD_CHANNEL_FREE, entry->sound, true, &channel_) != FMOD_OK || !channel_) return;
  channel_->getIndex(&channelIndex_);
  const FMOD_VECTOR dir{at.x, at.y, at.z};
  channel_->set3DAttributes(&dir, nullptr);
  channel_->setPaused(false);
}

}  // namespace vesk
