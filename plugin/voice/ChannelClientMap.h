#pragma once

// Which engine channels belong to speakers the game declared: the channel
// handle each voice channel had when the voice client created it, mapped to
// the speaker's client id. An entry goes when the engine has reported that
// channel ended (and a plugin thread has taken the report), when its
// speaker's record goes, or when the plugin leaves the engine. The distance
// curve applies to these channels only.
//
// The audio engine's thread looks channels up without any lock: the map is
// a fixed table of atomic cells (open addressing; a removed entry leaves a
// marker until the table is empty again), so a look-up never waits, never
// allocates and always sees a whole entry. Changes are made under
// channelClientLock() (a leaf: it may be taken while other locks are held,
// and nothing but the log's lock is taken under it).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "plugin/core/VoiceClient.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

class ChannelClientMap {
 public:
  // Far more voice channels than one engine plays at once.
  static constexpr std::size_t kCapacity = 4096;

  ChannelClientMap() = default;
  ChannelClientMap(const ChannelClientMap&) = delete;
  ChannelClientMap& operator=(const ChannelClientMap&) = delete;

  // Under channelClientLock(). set maps the channel (a channel mapped
  // already gets the new id); false when the table is full.
  bool set(FMOD::Channel* channel, ClientId id);
  void erase(FMOD::Channel* channel);
  void clear();
  std::size_t size() const { return live_; }
  // Calls visit(channel, id) for every entry.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (std::size_t i = 0; i < kCapacity; ++i) {
      const std::uintptr_t key = keys_[i].load(std::memory_order_relaxed);
      if (key > kRemoved) visit(reinterpret_cast<FMOD::Channel*>(key), ids_[i].load(std::memory_order_relaxed));
    }
  }

  // Any thread, without a lock.
  bool contains(FMOD::Channel* channel) const { return find(channel).has_value(); }
  std::optional<ClientId> find(FMOD::Channel* channel) const;

 private:
  static constexpr std::uintptr_t kEmpty = 0;    // ends a search
  static constexpr std::uintptr_t kRemoved = 1;  // a search goes on past it
  static std::size_t home(std::uintptr_t key);

  std::array<std::atomic<std::uintptr_t>, kCapacity> keys_{};
  std::array<std::atomic<ClientId>, kCapacity> ids_{};
  std::size_t live_ = 0;  // under channelClientLock()
};

std::mutex& channelClientLock();
ChannelClientMap& channelClientMap();

}  // namespace vesk
