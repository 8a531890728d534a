#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/players/PlayerRegistry.h"

namespace vesk::test {

// The plugin's local side while alive: a client exchange manager (no
// version cycles, plugin id "vesk-id") as the process-wide data manager,
// with the local player record it owns. Empties the player registry when
// it goes. Create it after the host table is installed.
class LocalUser {
 public:
  LocalUser() : manager_(std::chrono::hours(24)) {
    manager_.setPluginId("vesk-id");
    setDataManager(&manager_);
  }
  ~LocalUser() {
    {
      std::lock_guard<PlayerRegistry> guard(playerRegistry());
      playerRegistry().clear();
    }
    setDataManager(nullptr);
  }
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;

  Ts3CommManager& manager() { return manager_; }

  // Runs body on the local player record under its lock.
  template <typename Body>
  auto with(Body body) {
    Player& local = *manager_.getLocalPlayer();
    std::lock_guard<Player> guard(local);
    return body(local);
  }

  // Runs body on a registry record under the registry and record locks;
  // a missing record fails the test.
  template <typename Body>
  void withRecord(ClientId id, Body body) {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    Player* player = playerRegistry().find(id);
    if (!player) {
      ADD_FAILURE() << "no record for client " << id;
      return;
    }
    std::lock_guard<Player> playerGuard(*player);
    body(player);
  }

 private:
  Ts3CommManager manager_;
};

}  // namespace vesk::test
