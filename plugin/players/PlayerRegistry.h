#pragma once

// The plugin's locks, in the one order every thread takes them:
//
//   1. pingLock (keep-alive time; the watchdog resets everything under it)
//   2. the PlayerRegistry's lock
//   3. one registry record's lock (never two at once)
//   4. the local player record's lock (the push-to-talk radio key list
//      lock, when taken, comes before it)
//   5. soundLibraryLock
//   6. leaves, under which nothing but the log lock is taken:
//      channelClientLock; the Ts3CommManager's hostLock; a pipe server's
//      queue lock, then its pipe lock
//   7. the LogFile lock, innermost
//
// A thread may skip levels but never goes back up: one that holds the local
// player record's lock takes neither the registry's lock nor a registry
// record's lock. The registry and record locks are recursive, so code that
// runs for a caller who already holds them may take them again.
//
// Before all of them come the shell's waits: a host event waiting for its
// connection change, shut-down waiting for the events inside the plugin,
// and a connection change joining the game link's or push-to-talk's
// threads hold none of these locks.
//
// The audio engine's thread takes none of these: the engine may hold its
// own lock while it calls us, and the plugin's threads call the engine
// holding any of them. Its callbacks read lock-free tables and queue what
// the plugin's threads must do (plugin/voice/EngineHooks.h), and its log
// lines go through the log's own lock-free cells.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/players/Player.h"

namespace vesk {

// The Player record of every client the game declared, by client id in
// ascending order. The caller holds the registry's lock (lock/unlock, or
// std::lock_guard<PlayerRegistry>) around every call and for as long as it
// uses a record it found; a record pointer is dead once the lock goes.
// Taking the lock (not again by its holder) first unbinds the records of
// the channels the engine has reported ended since (unbindEndedChannels):
// the engine's end callback only queues them, and whoever is about to use
// a record's channel sees every end reported before.
class PlayerRegistry {
 public:
  // Tests start the generation near its wrap-around.
  explicit PlayerRegistry(std::uint32_t firstGeneration = 0) : generation_(firstGeneration) {}
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  void lock();
  void unlock();

  // The client's record, or null.
  Player* find(ClientId id);
  // Marks the client's record as named by the current player list, creating
  // it (the host unmutes the client) when there is none.
  void addOrMark(ClientId id);
  // Destroys every record the current player list did not name, in id
  // order, and starts the next list.
  void removeUnmarked();
  // Destroys the client's record, if any; the caller holds no lock of that
  // record.
  void erase(ClientId id);
  // Destroys every record.
  void clear();
  // Every record, in ascending id order; pointers valid while the lock is held.
  std::vector<Player*> inIdOrder() const;
  std::size_t size() const { return players_.size(); }

 private:
  std::recursive_mutex lock_;
  std::map<ClientId, std::unique_ptr<Player>> players_;
  std::uint32_t generation_;  // wraps at 2^32; only equality counts
  int depth_ = 0;             // how often the holder has taken the lock
};

// The process-wide registry, alive from load to unload. Any thread.
PlayerRegistry& playerRegistry();

}  // namespace vesk
