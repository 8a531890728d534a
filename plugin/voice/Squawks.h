#pragma once

// The squawk sounds that frame radio transmissions: "SQUAWK_ON" when a
// transmission starts to be heard, "SQUAWK_OFF" when it ends. One squawk
// sounds at a time: a new squawk cuts the one still sounding. They play
// through the voice client's audio engine (SoundLibrary) or, for a client
// without one, as the client's wave files (WaveSquawks).
//
// One player exists while a server connection is up (soundLibrary()). It
// and every use of it are guarded by soundLibraryLock(): a thread may hold
// a speaker's and the local player's record locks when it takes it, and
// takes no lock but the log's while it holds it.

#include <memory>
#include <mutex>

#include "plugin/core/VoiceClient.h"

namespace vesk {

constexpr const char* kSquawkOn = "SQUAWK_ON";
constexpr const char* kSquawkOff = "SQUAWK_OFF";

class SquawkPlayer {
 public:
  virtual ~SquawkPlayer() = default;
  // Plays the named squawk at the 3D position, cutting the one still
  // sounding; a name without a sound plays nothing.
  virtual void play(const char* name, const HostVector& at) = 0;
  // The host has shut down the connection's playback: what played for it
  // is gone, and is not touched again.
  virtual void playbackShutDown(ConnectionHandle connection) = 0;
};

std::mutex& soundLibraryLock();
// The player, or null. Read and written under soundLibraryLock().
std::unique_ptr<SquawkPlayer>& soundLibrary();

// Plays the named squawk at the position if a player exists, under
// soundLibraryLock().
void playSquawk(const char* name, const HostVector& at);

}  // namespace vesk
