#pragma once

// The squawk sounds that frame radio transmissions: "SQUAWK_ON" when a
// transmission starts to be heard, "SQUAWK_OFF" when it ends. Made from the
// plugin's WAVE resources in the voice client's audio engine and played one
// at a time on a channel of the library's own, so that a new squawk cuts
// the one still sounding.
//
// One library exists while a server connection is up (soundLibrary()). It
// and every use of it are guarded by soundLibraryLock(): a thread may hold
// a speaker's and the local player's record locks when it takes it, and
// takes no lock but the log's while it holds it.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/core/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

constexpr const char* kSquawkOn = "SQUAWK_ON";
constexpr const char* kSquawkOff = "SQUAWK_OFF";

// How long the library waits for the host to give the engine system.
constexpr std::chrono::milliseconds kAudioSystemPatience{2000};

struct SoundEntry {
  const char* name;
  const char* data;  // the resource's bytes in the module; the engine plays them in place
  FMOD::Sound* sound;
  unsigned length;
};

class SoundLibrary {
 public:
  // Asks the host for the current connection's engine system until it gives
  // one or the patience runs out (then the library is silent, logged, and
  // asks again at each squawk), asks for 64 software channels and loads the
  // two sounds.
  explicit SoundLibrary(std::chrono::milliseconds patience = kAudioSystemPatience);
  // Stops the squawk still sounding and releases the sounds, unless the
  // host has shut their system down.
  ~SoundLibrary();
  SoundLibrary(const SoundLibrary&) = delete;
  SoundLibrary& operator=(const SoundLibrary&) = delete;

  // Stores the system, logs its version and makes the two sounds.
  void load(FMOD::System* system);
  // Plays the named sound at the 3D position; a name without a sound plays
  // nothing.
  void play(const char* name, FMOD_VECTOR dir);
  // The first entry of that exact name, or null.
  SoundEntry* findSound(const char* name);
  // The host has shut down the connection's playback. When the library's
  // system played for it, the sounds and the channel went with it: the
  // library forgets them and plays nothing from now on.
  void playbackShutDown(ConnectionHandle connection);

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

std::mutex& soundLibraryLock();
// The library, or null. Read and written under soundLibraryLock().
std::unique_ptr<SoundLibrary>& soundLibrary();

// Plays the named squawk at the position if a library exists, under
// soundLibraryLock().
void playSquawk(const char* name, FMOD_VECTOR at);

}  // namespace vesk
