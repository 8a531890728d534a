/*
 * Holds each client's route as seven atomic words guarded by a per-entry sequence counter, so
 * plugin-thread publishers and the lock-free audio-thread reader exchange whole routes. A publish
 * claims the entry by turning its counter from even to odd, stores the words, then sets the next
 * even value. A read keeps a copy only when the counter was the same even value before and after
 * it. Mute flags live apart, one atomic bit per client.
 */
#include "plugin/voice/SpeakerRoutes.h"

#include <bit>
#include <cmath>
#include <thread>

namespace vesk {

namespace {

float playable(float value) { return std::isfinite(value) ? value : 0.0f; }

// The first word: the hearing in the low byte, then the flags.
constexpr std::uint32_t kDeafBit = 0x100;
constexpr std::uint32_t kSpurtEndedBit = 0x200;

}  // namespace

SpeakerRoutes::SpeakerRoutes()
    : entries_(std::make_unique<Entry[]>(kClients)),
      mutedBits_(std::make_unique<std::atomic<std::uint32_t>[]>(kClients / 32)) {
  // The zero words read as an Untouched route.
  static_assert(static_cast<std::uint32_t>(Hearing::Untouched) == 0);
}

void SpeakerRoutes::publish(std::uint16_t client, const SpeakerRoute& route) {
  const RelativePosition& at = route.position;
  const bool placeable = std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z);
  const RelativePosition position = placeable ? at : RelativePosition{};
  // Word 0 packs the hearing in its low byte with the flags above it: Radio (3) for a listener
  // deaf to radio gives 0x103.
  const std::uint32_t words[kWords] = {
      static_cast<std::uint32_t>(route.hearing) | (route.listenerDeaf ? kDeafBit : 0u) |
          (route.spurtEnded ? kSpurtEndedBit : 0u),
      std::bit_cast<std::uint32_t>(std::max(playable(route.gain), 0.0f)),
      std::bit_cast<std::uint32_t>(position.x),
      std::bit_cast<std::uint32_t>(position.y),
      std::bit_cast<std::uint32_t>(position.z),
      std::bit_cast<std::uint32_t>(playable(route.signal)),
      std::bit_cast<std::uint32_t>(playable(route.radioVolume)),
  };

  Entry& entry = entries_[client];
  std::uint32_t sequence = entry.sequence.load(std::memory_order_relaxed);
  for (;;) {
    // A claim needs an even counter; a failed compare-exchange refreshes sequence, and an odd
    // value makes this publisher yield and reload until the other one finishes.
    if ((sequence & 1u) == 0 &&
        entry.sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      break;
    }
    if (sequence & 1u) {
      std::this_thread::yield();  // another publisher of this client is storing
      sequence = entry.sequence.load(std::memory_order_relaxed);
    }
  }
  // Released, so that a reader who sees a new word sees the odd mark too.
  for (int i = 0; i < kWords; ++i) entry.words[i].store(words[i], std::memory_order_release);
  // The counter moves two past the value claimed, to the next even one, which tells readers the
  // words are whole.
  entry.sequence.store(sequence + 2, std::memory_order_release);
}

bool SpeakerRoutes::read(std::uint16_t client, SpeakerRoute& route) const {
  const Entry& entry = entries_[client];
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::uint32_t before = entry.sequence.load(std::memory_order_acquire);
    // An odd counter means a publisher is mid-change; this attempt is spent rather than waited on.
    if (before & 1u) continue;
    std::uint32_t words[kWords];
    // Acquired, so that the mark is read again after the words.
    for (int i = 0; i < kWords; ++i) words[i] = entry.words[i].load(std::memory_order_acquire);
    // A changed counter means a publish overlapped the copy, so the words may mix two routes and
    // are dropped.
    if (entry.sequence.load(std::memory_order_relaxed) != before) continue;
    route.hearing = static_cast<Hearing>(words[0] & 0xFFu);
    route.listenerDeaf = (words[0] & kDeafBit) != 0;
    route.spurtEnded = (words[0] & kSpurtEndedBit) != 0;
    route.gain = std::bit_cast<float>(words[1]);
    route.position = {std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3]), std::bit_cast<float>(words[4])};
    route.signal = std::bit_cast<float>(words[5]);
    route.radioVolume = std::bit_cast<float>(words[6]);
    return true;
  }
  return false;
}

void SpeakerRoutes::setMuted(std::uint16_t client, bool muted) {
  // Client 70, for example, is bit 6 of word 2.
  const std::uint32_t bit = 1u << (client % 32);
  std::atomic<std::uint32_t>& word = mutedBits_[client / 32];
  if (muted) {
    word.fetch_or(bit, std::memory_order_relaxed);
  } else {
    word.fetch_and(~bit, std::memory_order_relaxed);
  }
}

}  // namespace vesk
