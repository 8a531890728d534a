// Everything that drives the speakers at once, on real threads: the game's
// procedures, other users' plugin commands, the voice client's talk events
// and voice channels, and the engine mixing and ending channels with the
// plugin's callbacks under its own lock, as a real engine does. Under
// ThreadSanitizer this reports any data race and any lock-order inversion
// among the registry, record, local record, sound library, channel map,
// engine and host locks; a deadlock fails the test within a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/exchange/InboundCommands.h"
#include "plugin/players/SpeakerChannels.h"
#include "plugin/shell/Procedures.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/Watchdog.h"

namespace vesk {
namespace {

constexpr int kSpeakerRounds = 150;

TEST(SpeakerConcurrencyTest, GameCommandsTalkEventsAndChannelsShareTheSpeakers) {
  test::LogCapture log;
  test::InstalledHost host;
  host.setOwnClientId(7);
  test::BoundEngine engine;
  host.setAudioSystem(engine.system());
  test::LocalUser local;
  local.with([](Player& self) {
    self.alive = 1;
    self.frequencies = {100};
  });
  ProcedureRegistry procedures;
  registerProcedures(procedures);
  setProcedureRegistry(&procedures);
  auto server = std::make_unique<test::RecordingServer>();
  test::RecordingServer& game = *server;
  exchangeMessageServer(0, std::move(server));  // what the speakers tell the game
  {
    std::lock_guard<std::mutex> guard(soundLibraryLock());
    soundLibrary() = std::make_unique<SoundLibrary>();
  }
  auto fromGame = [&game](const std::string& text) {
    Message message(text.c_str());
    dispatchMessage(&game, &message);
  };
  sim::setCallbacksUnderEngineLock(true);

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the game link
    for (int i = 0; i < kSpeakerRounds; ++i) {
      fromGame(i % 3 ? "setPlayerList:3,4,5,6," : "setPlayerList:4,5,");
      fromGame("update3DPositions:3,0,1,2,3,0.7,0,4,1,4,5,6,0.9,1.0,0,5,0,1,1,1,0.5,0,6,1,2,2,2,0.5,0.5,0,");
      fromGame(i % 2 ? "setCurrentFrequencies:100,200," : "setCurrentFrequencies:100,");
      fromGame("radioUpdate:100,1,LOCAL,1.0,");
      if (i % 25 == 24) fromGame("resetAll:");
    }
  });
  threads.emplace_back([&] {  // other users' plugins
    for (int i = 0; i < kSpeakerRounds; ++i) {
      // Named, not a temporary: GCC 12 at -O3 for i686 sees an overlap in
      // "text" + std::to_string(...) that is not there.
      const std::string id = std::to_string(3 + i % 4);
      local.manager().processPluginCommand(9, ("tsRadioUpdate:" + id + ",100,1,R,1.0,").c_str());
      local.manager().processPluginCommand(9, ("tsTalkingUpdate:" + id + "," + std::to_string(i % 2) + ",").c_str());
      local.manager().processPluginCommand(9, ("tsAliveUpdate:" + id + "," + (i % 10 ? "1" : "0") + ",").c_str());
    }
  });
  threads.emplace_back([&] {  // the voice client's talk events
    for (int i = 0; i < kSpeakerRounds; ++i) onTalkStatusChange(i % 2, static_cast<ClientId>(3 + i % 5));
  });
  threads.emplace_back([&] {  // the voice client's voice channels, which the engine evaluates and ends
    for (int i = 0; i < kSpeakerRounds; ++i) {
      ClientId id = static_cast<ClientId>(3 + i % 4);
      FMOD::Channel* channel = sim::startChannel(engine.system(), 10 + i % 6);
      onSpeakerChannelCreated(host.kConnection, id, channel);
      sim::evaluateRolloff(channel, static_cast<float>(i % 90));
      if (i % 3 == 0) sim::endChannel(channel);
    }
  });
  threads.emplace_back([&] {  // the engine's mixing
    for (int i = 0; i < kSpeakerRounds; ++i) sim::render(engine.system(), 1);
  });
  test::finishesWithin(std::chrono::seconds(120), "the speakers' threads", [&] {
    for (std::thread& thread : threads) thread.join();
  });

  setProcedureRegistry(nullptr);
  {
    std::lock_guard<std::mutex> guard(soundLibraryLock());
    soundLibrary().reset();
  }
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
  withdrawFromEngine();
  EXPECT_FALSE(game.texts().empty());
  exchangeMessageServer(0, nullptr);
}

}  // namespace
}  // namespace vesk
