#pragma once

// Where a speaker's hearing, as its Player record decides it, is carried
// out. Two outputs: the voice client's audio engine (EngineSpeakerOutput:
// the speaker's voice channel, the radio effect chain on it, the voice's
// 3D position), and the plugin's own voice path for a client that hands
// over voice frames (FrameSpeakerOutput: a route published for the audio
// thread). The squawks and every decision stay with the record.
//
// Every call is made with the speaker's record lock held (and maybe the
// registry's), on the thread that changes the record; an output may take
// the local player record's lock (listenerDeaf) and calls the engine or
// publishes, nothing else.

#include "plugin/players/Player.h"
#include "plugin/voice/SpeakerRoutes.h"

namespace vesk {

class SpeakerOutput {
 public:
  // Whether the speaker's voice can be acted on now: the engine's while the
  // record has a voice channel; the frames' always, a talk spurt being
  // their unit.
  virtual bool reaches(Player& speaker) = 0;
  // A talk spurt starts (the record is marked talking); the decision
  // follows at once.
  virtual void startSpurt(Player& speaker, Player* local) = 0;
  // Carries out the decision (None, Direct or Radio). True when the
  // speaker now sounds over the radio, so that its start squawk is due.
  virtual bool apply(Player& speaker, Hearing hearing, Player* local) = 0;
  // The speaker is silenced at once, whatever was decided (its character
  // died).
  virtual void silence(Player& speaker) = 0;
  // The talk spurt ends: the voice is let go until the next one.
  virtual void endSpurt(Player& speaker) = 0;
  // The game declared the client: silenced until a talk spurt is decided.
  virtual void declared(ClientId client) = 0;
  // The record goes: the client's voice is the voice client's again.
  virtual void released(Player& speaker) = 0;
  // The plugin muted (or unmuted) the client in the voice client
  // (muteInVoiceClient). The engine's output leaves it to the voice
  // client's mute; the frames' output silences a muted client itself,
  // whatever the voice client does with its mute.
  virtual void clientMuted(ClientId client, bool muted) = 0;

 protected:
  ~SpeakerOutput() = default;
};

// The engine's output: what the plugin does unless start-up chose another.
SpeakerOutput& engineSpeakerOutput();

// The output every speaker uses now. Any thread.
SpeakerOutput& speakerOutput();
// Asks the voice client to mute (or unmute) the clients of the zero-ended
// list on the connection and tells the speaker output, whatever the voice
// client answers. Any plugin thread; takes no lock of ours.
void muteInVoiceClient(ConnectionHandle connection, const ClientId* zeroTerminatedIds, bool muted);
// Start-up chooses the frames' output for a client that hands over voice
// frames; null (shut-down) goes back to the engine's. Only while no record
// exists.
void setSpeakerOutput(SpeakerOutput* output);

// The output into the plugin's own voice path: each decision becomes the
// speaker's route in routes. Gains come from the distance curve
// (distanceGain), positions relative to the listener as the game sent them.
// A talk spurt's end lets the route the speaker was heard with hold a
// little (kSpurtEndHold); being silenced, or anything else, takes effect at
// once, within the next frame.
class FrameSpeakerOutput final : public SpeakerOutput {
 public:
  explicit FrameSpeakerOutput(SpeakerRoutes& routes) : routes_(routes) {}

  bool reaches(Player&) override { return true; }
  void startSpurt(Player&, Player*) override {}
  bool apply(Player& speaker, Hearing hearing, Player* local) override;
  void silence(Player& speaker) override;
  void endSpurt(Player& speaker) override;
  void declared(ClientId client) override;
  void released(Player& speaker) override;
  void clientMuted(ClientId client, bool muted) override;

 private:
  SpeakerRoutes& routes_;
};

}  // namespace vesk
