#pragma once

// The radio effect chain of one speaker heard over the radio: a distortion
// unit on the speaker's own voice channel and, beside it, a channel that
// plays an oscillator through a full distortion and a 600 Hz low-pass. Both
// are levelled by the signal strength and radio volume the game reports.
//
// Owned by the speaker's Player record and used only under that record's
// lock. The voice channel is held as its engine system and index and
// resolved at every use: the engine owns its channels. The chain is on
// exactly while that binding resolves. The caller says whether the local
// listener is deaf to radio (read under the local player record's lock).

#include "plugin/voice/AudioEngine.h"

namespace vesk {

class RadioDistortion {
 public:
  // The system is the speaker's engine system; it is not kept.
  explicit RadioDistortion(FMOD::System* system);
  // Takes the chain off, also one whose voice channel has ended.
  ~RadioDistortion();
  RadioDistortion(const RadioDistortion&) = delete;
  RadioDistortion& operator=(const RadioDistortion&) = delete;

  // Builds the chain and puts it on the voice channel. A step the engine
  // refuses ends it with "FMOD error! (%x) %s"; what was built stays, and
  // the chain then counts as on until RemoveFromChannel.
  void AddToChannel(FMOD::Channel* channel, bool listenerDeaf);
  // Releases every unit, stops the oscillator channel and unbinds. The
  // argument is not used.
  void RemoveFromChannel(FMOD::Channel* channel);
  // Sets the distortion and the two channels' volumes for the signal
  // strength and radio volume; silences both when either is 0 or the
  // listener is deaf. Nothing while the chain is off.
  void UpdateLevels(float signal, float volume, bool listenerDeaf);
  bool IsOnChannel();
  // The bound voice channel as the engine resolves it now, or null.
  FMOD::Channel* GetChannel();

 private:
  void silence(FMOD::Channel* voice);
  bool holdsEngineObjects() const;

  FMOD::System* system_ = nullptr;  // the bound channel's system; null when unbound
  int channelIndex_ = -1;
  FMOD::DSP* voiceDistortion_ = nullptr;
  FMOD::DSP* oscillator_ = nullptr;
  FMOD::DSP* oscillatorDistortion_ = nullptr;
  FMOD::DSP* oscillatorLowPass_ = nullptr;
  FMOD::Channel* oscillatorChannel_ = nullptr;
  int oscillatorIndex_ = -1;
};

}  // namespace vesk
