/*
 * Keeps a fixed-size open-addressing table of atomic cells from channel address to client id.
 * Writers probe linearly from a hashed home cell under channelClientLock(). Find reads without any
 * lock. Keys 0 and 1 are reserved as the empty and removed markers. The map and its lock are
 * function-local statics, so each is built on its first call.
 */
#include "plugin/voice/ChannelClientMap.h"

namespace vesk {

std::size_t ChannelClientMap::home(std::uintptr_t key) {
  // Handles are aligned and close together: spread them over the table.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key >> 4) * 0x9E3779B97F4A7C15ull) >> 40) %
         kCapacity;
}

bool ChannelClientMap::set(FMOD::Channel* channel, ClientId id) {
  const auto key = reinterpret_cast<std::uintptr_t>(channel);
  std::size_t free = kCapacity;
  // A removed marker does not stop the walk, so a key that lies past one is still found and
  // updated rather than stored twice.
  for (std::size_t probe = 0, at = home(key); probe < kCapacity; ++probe, at = (at + 1) % kCapacity) {
    const std::uintptr_t held = keys_[at].load(std::memory_order_relaxed);
    if (held == key) {
      ids_[at].store(id, std::memory_order_release);
      return true;
    }
    // The first removed marker met is kept for reuse, which keeps later searches short.
    if (held == kRemoved && free == kCapacity) free = at;
    if (held == kEmpty) {
      if (free == kCapacity) free = at;
      break;
    }
  }
  // Only when every cell holds another key, with no marker and no empty cell, does set refuse.
  if (free == kCapacity) return false;
  // The id first: a reader that finds the key finds its id.
  ids_[free].store(id, std::memory_order_relaxed);
  keys_[free].store(key, std::memory_order_release);
  // Only a new entry counts. Updating an existing key leaves live_ as it was.
  ++live_;
  return true;
}

void ChannelClientMap::erase(FMOD::Channel* channel) {
  const auto key = reinterpret_cast<std::uintptr_t>(channel);
  for (std::size_t probe = 0, at = home(key); probe < kCapacity; ++probe, at = (at + 1) % kCapacity) {
    const std::uintptr_t held = keys_[at].load(std::memory_order_relaxed);
    // An empty cell means the key was never stored beyond it.
    if (held == kEmpty) return;
    if (held != key) continue;
    keys_[at].store(kRemoved, std::memory_order_release);
    // Without entries the markers can go: a search that meets an empty
    // cell now finds nothing, which is right.
    if (--live_ == 0) clear();
    return;
  }
}

void ChannelClientMap::clear() {
  for (auto& key : keys_) key.store(kEmpty, std::memory_order_release);
  live_ = 0;
}

std::optional<ClientId> ChannelClientMap::find(FMOD::Channel* channel) const {
  const auto key = reinterpret_cast<std::uintptr_t>(channel);
  // Null and the marker value can never be stored keys.
  if (key <= kRemoved) return std::nullopt;
  for (std::size_t probe = 0, at = home(key); probe < kCapacity; ++probe, at = (at + 1) % kCapacity) {
    const std::uintptr_t held = keys_[at].load(std::memory_order_acquire);
    // The acquire load pairs with the release store of the key in set, so the id read here is the
    // one stored with it.
    if (held == key) return ids_[at].load(std::memory_order_acquire);
    if (held == kEmpty) return std::nullopt;
  }
  return std::nullopt;
}

std::mutex& channelClientLock() {
  static std::mutex lock;
  return lock;
}

ChannelClientMap& channelClientMap() {
  static ChannelClientMap map;
  return map;
}

}  // namespace vesk
