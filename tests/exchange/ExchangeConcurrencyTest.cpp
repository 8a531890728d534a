// The threads that share the player records, all at once on one registry
// and one exchange manager: the game link's player list updates, plugin
// commands from other users, push-to-talk, the host's talk events and the
// version cycle. Under ThreadSanitizer this reports any data race and any
// lock-order inversion among the registry, record, local record and host
// locks.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/gamelink/ProcedureRegistry.h"
#include "plugin/players/PlayerRegistry.h"
#include "tests/support/InstalledHost.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 200;
Ts3CommManager* gManager = nullptr;

ClientId clientIdOf(Message* message) { return static_cast<ClientId>(std::atoi(message->getParameter(0))); }

// Stand-ins for the inbound command handlers, taking the locks in the same
// order: the local record's lock on its own first, then registry, record and
// local record.
int onRadioUpdate(MessageServer*, Message* message) {
  const ClientId id = clientIdOf(message);
  {
    Player& local = *gManager->getLocalPlayer();
    std::lock_guard<Player> guard(local);
    if (id == gManager->getOwnClientId() || local.alive == 0) return 0;
  }
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  if (Player* player = playerRegistry().find(id)) {
    std::lock_guard<Player> playerGuard(*player);
    player->setRadio(std::atoi(message->getParameter(1)), std::atoi(message->getParameter(2)),
                     message->getParameter(3), std::strtof(message->getParameter(4), nullptr));
    broadcastMessage(gManager->createRadioUpdate(id, player->frequency, player->radioCode, player->radioIdText(),
                                                 player->radioValue));
  }
  return 1;
}

int onTalkingUpdate(MessageServer*, Message* message) {
  const ClientId id = clientIdOf(message);
  if (id == gManager->getOwnClientId()) return 0;
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  if (Player* player = playerRegistry().find(id)) {
    std::lock_guard<Player> playerGuard(*player);
    player->transmitting = std::atoi(message->getParameter(1));
    player->setTalking(gManager->isLocalTransmitting() ? 0 : 1);
  }
  return 1;
}

void playerList(std::initializer_list<ClientId> ids, float x) {
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  for (ClientId id : ids) registry.addOrMark(id);
  registry.removeUnmarked();
  for (ClientId id : ids) {
    Player* player = registry.find(id);
    std::lock_guard<Player> playerGuard(*player);
    player->setPosition(x, 0.0f, 0.0f);
  }
}

TEST(ExchangeConcurrencyTest, AllThreadsShareRecordsWithoutRaceOrLockInversion) {
  test::InstalledHost host;
  host.setOwnClientId(7);
  ProcedureRegistry procedures;
  procedures.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"tsRadioUpdate", &onRadioUpdate}));
  procedures.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"tsTalkingUpdate", &onTalkingUpdate}));
  setProcedureRegistry(&procedures);
  Ts3CommManager manager(1ms);
  gManager = &manager;
  manager.setPluginId("vesk-id");
  {
    std::lock_guard<Player> guard(*manager.getLocalPlayer());
    manager.getLocalPlayer()->alive = 1;
  }

  std::atomic<bool> versionCyclesSeen{false};
  // Each thread runs its rounds and goes on until version cycles have run
  // alongside.
  auto repeat = [&](auto round) {
    return [&versionCyclesSeen, round] {
      for (int i = 0; i < kRounds || !versionCyclesSeen.load(); ++i) round(i);
    };
  };
  std::thread threads[] = {
      std::thread(repeat([](int i) {  // game link
        switch (i % 3) {
          case 0: playerList({1, 2, 3, 4}, static_cast<float>(i)); break;
          case 1: playerList({3, 4, 5}, static_cast<float>(i)); break;
          default: playerList({2, 3}, static_cast<float>(i)); break;
        }
        Player& local = *gManager->getLocalPlayer();
        std::lock_guard<Player> guard(local);
        local.setRadio(40 + i % 2, 1, "LOCAL", 1.0f);
        gManager->sendRadioUpdate();
      })),
      std::thread(repeat([](int i) {  // plugin commands of other users
        gManager->processPluginCommand(9, i % 2 ? "tsRadioUpdate:3,42,1,ABC,0.500000," : "tsRadioUpdate:4,43,1,,0.5,");
        gManager->processPluginCommand(9, i % 2 ? "tsTalkingUpdate:3,1," : "tsTalkingUpdate:4,0,");
        if (i % 50 == 0) gManager->setPluginId("vesk-id");
      })),
      std::thread(repeat([](int i) {  // push-to-talk
        if (i % 2) {
          gManager->startRadioTransmission();
        } else {
          gManager->stopRadioTransmission();
        }
      })),
      std::thread(repeat([](int) {  // the host reports the own client talking
        Player& local = *gManager->getLocalPlayer();
        std::lock_guard<Player> guard(local);
        gManager->sendTalkingUpdate();
      })),
  };
  EXPECT_TRUE(host.waitForCalls(69, 3, 60s));
  versionCyclesSeen = true;
  for (std::thread& thread : threads) thread.join();

  playerList({1, 2, 3}, 0.0f);
  setProcedureRegistry(nullptr);
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  EXPECT_EQ(registry.size(), 3u);
  for (ClientId id : {1, 2, 3}) {
    Player* player = registry.find(id);
    ASSERT_NE(player, nullptr);
    std::lock_guard<Player> playerGuard(*player);
    EXPECT_EQ(player->getClientId(), id);
  }
  registry.clear();
}

}  // namespace
}  // namespace vesk
