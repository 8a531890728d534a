#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProcessClock.h"
#include "plugin/core/LogFile.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "bindings/api8/PluginExports.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/FakeClock.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/GameOnLink.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedBoxes.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk::test {

// The whole plugin, started by the fake host as the voice client starts it
// (already connected, own id 7, the simulated engine's system), with a game
// on the real game link. Shut down when it goes. Its process clock stands
// still unless the test moves it, so that the game link's silence and
// keep-alive rules see only the seconds the test adds.
class RunningPlugin {
 public:
  static constexpr ClientId kOwnId = 7;

  RunningPlugin() {
    isolateGameLink(linkDir_.path());
    host_.setOwnClientId(kOwnId);
    host_.setAudioSystem(engine_.system());
    host_.setConnectionStatus(4);
    ts3plugin_setFunctionPointers(host_.table());
    ts3plugin_registerPluginCommandID("vesk-id");
    ts3plugin_init();
    connectGame();
  }
  ~RunningPlugin() {
    if (!shutDown_) shutdown();
  }
  RunningPlugin(const RunningPlugin&) = delete;
  RunningPlugin& operator=(const RunningPlugin&) = delete;

  // Shuts the plugin down before the test ends (on any thread).
  void shutdown() {
    game_.close();
    ts3plugin_shutdown();
    shutDown_ = true;
  }

  FakeClock& clock() { return clock_; }
  sim::FakeHost& host() { return host_; }
  FMOD::System* system() const { return engine_.system(); }
  tools::PipeClient& game() { return game_.pipe(); }

  // Connects the game to the game link as soon as the link serves it.
  bool connectGame() { return game_.connect(); }

  // Closes the game and waits until the link has let it go: a client that
  // knocks while the link still serves the one before is refused.
  bool closeGame() {
    game_.close();
    return waitUntil([&] { return logged("Client disconnected") == logged("Client connected"); });
  }

  // Sends each text as the game; true once every one has been handled.
  bool send(std::initializer_list<std::string> texts) { return game_.send(texts); }
  bool answers() { return game_.answers(); }

  // Another user's plugin sends the command.
  static void command(const std::string& text) { ts3plugin_onPluginCommandEvent(9, "vesk", text.c_str()); }

  std::vector<std::string> log() const { return pluginLog(); }
  int logged(const std::string& prefix) const { return pluginLogged(prefix); }

  template <typename Body>
  static bool withRecord(ClientId id, Body body) {
    return test::withRecord(id, body);
  }

  // Runs body on the local player record under its lock.
  template <typename Body>
  static void withLocal(Body body) {
    Player& local = *dataManager()->getLocalPlayer();
    std::lock_guard<Player> guard(local);
    body(local);
  }

 private:
  FakeClock clock_{platform::processSecond()};  // first: the plugin stops before the clock runs again
  TempDir workDir_{true};  // the plugin writes vesk.log here
  TempDir linkDir_;
  RecordedBoxes boxes_;
  InstalledHost host_;
  BoundEngine engine_;
  GameOnLink game_;
  std::atomic<bool> shutDown_{false};
};

}  // namespace vesk::test
