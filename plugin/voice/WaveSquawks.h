#pragma once

// The squawks of a voice client without an audio engine to hand over: the
// plugin's embedded squawk sounds, written once as files into a folder of
// ours under the client's configuration folder (CONFIG/vesk/sounds/, files
// squawk_on.wav and squawk_off.wav; files that already hold the same bytes
// are kept), and played as the client's wave files: closed when the next
// squawk cuts them, and at the latest when the player goes with its
// connection. They sound as an engine plays them at the listener's place:
// each file is stereo, each side the sound at -3 dB, and no squawk is
// placed (the client's 3D axes are not known, nor where its listener is).
// Squawks played elsewhere than at the listener's place (a radio the game
// puts away from him) are heard there too.
//
// Made on connection established, off the client's event threads; guarded
// by soundLibraryLock() like every squawk player.

#include <optional>
#include <string>

#include "plugin/voice/Squawks.h"

namespace vesk {

class WaveSquawks final : public SquawkPlayer {
 public:
  // Writes the files (logged when it cannot: those squawks stay silent).
  explicit WaveSquawks(ConnectionHandle connection);
  // Closes the squawk still sounding.
  ~WaveSquawks() override;
  WaveSquawks(const WaveSquawks&) = delete;
  WaveSquawks& operator=(const WaveSquawks&) = delete;

  void play(const char* name, const HostVector& at) override;
  void playbackShutDown(ConnectionHandle connection) override;

  // The file a squawk plays from, or empty when it could not be written.
  const std::string& fileOf(const char* name) const;

 private:
  void closeSounding();

  ConnectionHandle connection_;
  bool playbackGone_ = false;
  std::string onFile_;
  std::string offFile_;
  std::optional<WaveHandle> sounding_;  // the last squawk's, until closed
};

}  // namespace vesk
