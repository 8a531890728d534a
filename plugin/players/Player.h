#pragma once

// One voice client that the game declared (owned by the PlayerRegistry), or
// the local user (owned by the Ts3CommManager). Every field is guarded by
// the record's recursive lock: take it with std::lock_guard<Player> around
// every read or write and every call below. Construction and destruction
// take it themselves. Lock order: see PlayerRegistry.h.
//
// Construction asks the host to unmute the client. Destruction hands the
// client's voice back to the voice client (speakerOutput().released: with
// an engine, the radio chain comes off and the voice channel is unbound),
// asks the host to unmute the client again (or to mute it, with
// muteOnRemoval set) and puts the client's voice back at the origin.
// Records are never copied.
//
// As a speaker, the record decides how the local user hears the client:
// not at all, directly (at position, with directVolume, attenuated by
// distance) or over the radio (at radioPosition, through the radio chain,
// framed by squawks), and hands the decision to the speaker output
// (SpeakerOutput.h). With an engine, the voice channel is held as its
// engine system and index and resolved at every use: the engine owns its
// channels.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/core/VoiceClient.h"
#include "plugin/players/ClientState.h"
#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/RadioDistortion.h"
#include "plugin/voice/SpeakerRoutes.h"

namespace vesk {

constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;

class Player : public ClientState {
 public:
  explicit Player(ClientId id);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

  ClientId getClientId() const { return clientId; }
  void setClientId(ClientId id) { clientId = id; }
  HostVector getPosition() const { return position; }
  void setPosition(float x, float y, float z) { position = {x, y, z}; }
  HostVector getRadioPosition() const { return radioPosition; }
  void setRadioPosition(float x, float y, float z) { radioPosition = {x, y, z}; }
  // Keeps a copy of radioId; null leaves the record without radio id.
  void setRadio(int newFrequency, int newRadioCode, const char* newRadioId, float newRadioValue);
  bool isTransmitting() const { return transmitting != 0; }
  int isTalking() const { return talking; }
  void setTalking(int value) { talking = value; }
  std::uint32_t getGeneration() const { return generation; }
  void setGeneration(std::uint32_t value) { generation = value; }

  // The bound voice channel as the engine resolves it now, or null (also
  // once the engine has reported its end, before the record is unbound).
  FMOD::Channel* getChannel();
  // Binds the channel (its system and index), or unbinds with null; the
  // radio chain comes off a channel it was on.
  void setChannel(FMOD::Channel* channel);

  // The client starts a talk spurt: marks it talking, lets the output
  // prepare (with an engine, the radio chain goes on when it is heard over
  // the radio), and updates it.
  void startSpeaking();
  // Re-decides how a talking client is heard and hands it to the speaker
  // output; plays the squawks a reception's start and end call for.
  void updateSpeaker();
  // The talk spurt ends: end squawk, the output lets the voice go (with an
  // engine: radio chain off, channel unbound), the client no longer talking
  // or transmitting. Only the squawk ends while the output cannot reach
  // the voice (an engine channel that ended first).
  void stopSpeaking();
  // How the local listener hears this client now: over the radio (a
  // frequency the listener receives and does not send on, with signal and
  // radio volume), not at all (a direct volume of 0), or directly.
  Hearing decideHearing(Player* local) const;

  int alive = 0;          // 0 = dead or not yet reported alive
  int deaf = 0;           // local user only: hears nobody over the radio
  int muteOnRemoval = 0;  // 1 = destruction leaves the client muted
  std::vector<int> frequencies;   // local user only: receiving frequencies
  std::vector<ClientState> radios;  // local user only: radios in push-to-talk order
  ClientId clientId;                // 65535 in the local record until the own id is known
  std::uint32_t channelIndex = kNoChannel;  // the client's channel in the host's audio engine
  std::unique_ptr<RadioDistortion> radioEffect;  // made when first needed
  FMOD::System* audioSystem = nullptr;      // the bound channel's engine; null exactly without channel
  std::uint32_t generation = 0;  // the last player list that named the client
  int squawking = 0;             // the start squawk played, so the end squawk is due
  int talking = 0;

 private:
  std::recursive_mutex lock_;
};

// The local user's record as the speakers see it, or null before the
// exchange manager exists. Its lock comes after any speaker's.
Player* localPlayer();

// Whether the local listener hears radio speakers over the radio; no
// listener is not deaf. Takes the local record's lock.
bool listenerDeaf(Player* local);
// Whether the local listener hears the speaker over the radio now (the
// speaker transmits on a frequency the listener receives and does not send
// on itself). Takes the local record's lock.
bool heardOverRadio(const Player& speaker, Player* local);

}  // namespace vesk
