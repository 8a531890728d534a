#pragma once

// What a test of the whole plugin in its process uses, whichever binding
// started it: the game's end of the real game link, the plugin's log, and
// a look into a player record.

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/players/PlayerRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk::test {

// The game on the plugin's game link. One thread at a time.
class GameOnLink {
 public:
  tools::PipeClient& pipe() { return pipe_; }
  void close() { pipe_.close(); }

  // Connects as soon as the link serves the game: answered, for a link
  // still busy with the client before refuses it.
  bool connect() {
    return waitUntil(
        [&] {
          pipe_.close();
          std::string error;
          return pipe_.connect(&error) && answers();
        },
        std::chrono::seconds(10));
  }

  // Sends each text, then asks for the plugin version: the answer comes
  // once every text before it has been handled. False when the link does
  // not answer.
  bool send(std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
      if (!pipe_.send(text)) return false;
    }
    return answers();
  }

  // Whether the link answers a version request (texts the plugin pushes
  // meanwhile are skipped).
  bool answers() {
    if (!pipe_.send("getPluginVersion:")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string reply;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pipe_.receive(&reply, std::chrono::milliseconds(500)) == tools::PipeClient::Receive::Closed) return false;
      if (reply.rfind("handleGetPluginVersion:1.0.14,", 0) == 0) return true;
    }
    return false;
  }

 private:
  tools::PipeClient pipe_;
};

// The plugin's log lines so far (vesk.log in the working folder).
inline std::vector<std::string> pluginLog() {
  flushProcessLog();
  return messageLines(readFile("vesk.log"));
}

// How many log lines start with prefix.
inline int pluginLogged(const std::string& prefix) {
  int n = 0;
  for (const std::string& line : pluginLog()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Runs body on a registry record under the registry and record locks;
// false when the registry has no record of the client.
template <typename Body>
bool withRecord(ClientId id, Body body) {
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  Player* player = playerRegistry().find(id);
  if (!player) return false;
  std::lock_guard<Player> playerGuard(*player);
  body(*player);
  return true;
}

}  // namespace vesk::test
