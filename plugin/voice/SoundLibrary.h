#pragma once

// The squawks in the voice client's audio engine: made from the plugin's
// WAVE resources and played one at a time on a channel of the library's
// own. Guarded by soundLibraryLock() (Squawks.h).

#include <chrono>
#include <memory>
#include <vector>

#include "plugin/core/VoiceClient.h"
#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/Squawks.h"

namespace vesk {

// How long the library waits for the host to give the engine system.
constexpr std::chrono::milliseconds kAudioSystemPatience{2000};

struct SoundEntry {
  const char* name;
  const char* data;  // the resource's bytes in the module; the engine plays them in place
  FMOD::Sound* sound;
  unsigned length;
};

class SoundLibrary final : public SquawkPlayer {
 public:
  // Asks the host for the current connection's engine system until it gives
  // one or the patience runs out (then the library is silent, logged, and
  // asks again at each squawk), asks for 64 software channels and loads the
  // two sounds.
  explicit SoundLibrary(std::chrono::milliseconds patience = kAudioSystemPatience);
  // Stops the squawk still sounding and releases the sounds, unless the
  // host has shut their system down.
  ~SoundLibrary() override;
  SoundLibrary(const SoundLibrary&) = delete;
  SoundLibrary& operator=(const SoundLibrary&) = delete;

  // Stores the system, logs its version and makes the two sounds.
  void load(FMOD::System* system);
  void play(const char* name, const HostVector& at) override;
  // The first entry of that exact name, or null.
  SoundEntry* findSound(const char* name);
  // When the library's system played for the connection, the sounds and
  // the channel went with it: the library forgets them and plays nothing
  // from now on.
  void playbackShutDown(ConnectionHandle connection) override;

 private:
  void stopSquawk();
  // Makes the entry's sound in the engine; logged when refused.
  void createSound(SoundEntry& entry);

  std::vector<std::unique_ptr<SoundEntry>> sounds_;
  ConnectionHandle connection_ = 0;  // whose system the host gave
  FMOD::System* system_ = nullptr;
  FMOD::Channel* channel_ = nullptr;  // the last squawk's
  int channelIndex_ = -1;
  bool systemMissing_ = false;  // the host gave no system: asked again at each squawk
};

}  // namespace vesk
