#pragma once

// The plugin as it runs in a voice client for the whole fuzzing process:
// started once in the fake host with the simulated engine bound, connected,
// with a game that has declared its players, radios and positions. Inputs
// act on this one state; nothing of it is rebuilt between inputs. The
// plugin shuts down when the process exits, so that a leak of the whole
// lifecycle is reported too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/players/PlayerRegistry.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk::fuzz {

// The remote players the game declares, with their voice channels.
constexpr ClientId kPlayers[] = {5, 9, 12};
constexpr ConnectionHandle kConnection = 9;

class PluginSession {
 public:
  // The session, started at the first call. Not thread-safe: libFuzzer runs
  // inputs on one thread.
  static PluginSession& get();

  // One pipe message from the game, handled as the game link's listen
  // thread handles it (answers go to a server that drops them).
  void fromGame(const std::string& text);
  // One plugin command from another user's plugin, as the voice client
  // delivers it.
  void fromOtherUser(const std::string& text);
  // The game's mission traffic: players, the local character alive, radios,
  // frequencies and positions; then the voice client creates a fresh voice
  // channel for every declared player, as when they start talking.
  void playMission();
  // True while every declared player has a record.
  bool missionIntact();
  // After each input: a call on an engine handle that had ended, an ended
  // channel still mapped to a speaker, or a text of the voice client not
  // handed back, is a finding; the fake host's
  // record of calls is emptied, as it would grow with every input.
  void endInput();


 private:
  PluginSession();
  static void shutDown();

  std::string workDir_;
  sim::FakeHost* host_ = nullptr;  // outlives the plugin: destroyed after shut-down
};

// Calls visit with each text of the input: texts are separated by zero
// bytes, as the game link ends each text with one.
template <typename Visit>
void forEachText(const std::uint8_t* data, std::size_t size, Visit visit) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  while (text < end) {
    const char* zero = text;
    while (zero < end && *zero != '\0') ++zero;
    visit(std::string(text, zero));
    text = zero + 1;
  }
}

}  // namespace vesk::fuzz
