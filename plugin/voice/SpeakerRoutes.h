#pragma once

// How each speaker is to be heard, handed from the decision code on plugin
// threads to the plugin's own voice path on the client's audio thread: one
// entry per client id (0 to 65535), each the latest route published.
//
// Threads: publish on any plugin thread (the game link's, the client's
// event threads), never on the audio thread; read on the audio thread.
// Neither side takes a lock. An entry is a sequence lock: a publisher marks
// the entry as changing, stores the route and marks it done; a reader takes
// the route only when the mark was the same, even, before and after, so it
// sees one publication whole or retries. Publishers of one client wait for
// one another (a few stores); the reader never waits: after kReadAttempts
// it gives up, and the caller keeps what it had. Every field is an atomic
// word, so no access races.
//
// Beside the routes, whether the plugin has muted each client in the voice
// client: one atomic bit per client id, set and read without a lock. A
// muted client is not heard, whatever its route and whatever the voice
// client does with its own mute.
//
// Memory: 32 bytes an entry, 2 MiB for the 65536 client ids, and 8 KiB of
// mute bits, allocated by the constructor (off the audio thread) and never
// after.

#include <atomic>
#include <cstdint>
#include <memory>

#include "plugin/voice/VoicePlacement.h"

namespace vesk {

enum class Hearing : std::uint8_t {
  Untouched,  // not ours: the voice client plays the speaker as it would without the plugin
  None,       // not heard at all
  Direct,     // placed at gain and position
  Radio,      // through the radio effect chain, placed at gain and position
};

// One decision. For Direct: gain is the distance curve's gain at position
// times the direct volume. For Radio: the chain levels the voice by signal
// and radioVolume; gain is the curve's gain at the radio position, and
// position that radio position; the chain's noise sounds at the listener's
// place. A listener deaf to radio hears a Radio speaker directly at gain
// and position: the decision code then gives the direct ones. A route of
// None with spurtEnded set ends a talk spurt: the voice client may still
// deliver the end of the sentence, so the route the speaker was last heard
// with holds for kSpurtEndHold of his frames before he falls silent.
struct SpeakerRoute {
  Hearing hearing = Hearing::Untouched;
  float gain = 0.0f;
  RelativePosition position;
  float signal = 0.0f;
  float radioVolume = 0.0f;
  bool listenerDeaf = false;
  bool spurtEnded = false;
};

// How long a speaker's last route holds after his talk spurt ended: 200 ms
// of his voice at 48 kHz.
constexpr int kSpurtEndHold = 9600;

class SpeakerRoutes {
 public:
  static constexpr int kClients = 65536;
  static constexpr int kReadAttempts = 4;

  SpeakerRoutes();
  SpeakerRoutes(const SpeakerRoutes&) = delete;
  SpeakerRoutes& operator=(const SpeakerRoutes&) = delete;

  // Makes route the client's latest. Values that cannot be played (not
  // finite, a negative gain) are stored as 0; a position that is not
  // finite as the listener's place.
  void publish(std::uint16_t client, const SpeakerRoute& route);
  // The client's latest route, whole, into route; false (route unchanged)
  // when a publisher was changing it at every attempt. Every entry starts
  // Untouched.
  bool read(std::uint16_t client, SpeakerRoute& route) const;

  // The plugin muted (or unmuted) the client in the voice client. Any
  // plugin thread.
  void setMuted(std::uint16_t client, bool muted);
  // Whether the client is muted now. The audio thread too.
  bool muted(std::uint16_t client) const {
    return (mutedBits_[client / 32].load(std::memory_order_relaxed) >> (client % 32)) & 1u;
  }

 private:
  static constexpr int kWords = 7;
  struct alignas(32) Entry {
    std::atomic<std::uint32_t> sequence{0};  // odd while a publisher changes the words
    std::atomic<std::uint32_t> words[kWords] = {};
  };

  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> mutedBits_;  // kClients bits

  friend class SpeakerRoutesProbe;  // tests: holds an entry as a publisher in the middle of a change
};

}  // namespace vesk
