// Plugin commands from other users through ts3plugin_onPluginCommandEvent,
// on one long-lived plugin state: connected, with a game whose mission
// declares three players with voice channels, the local character alive
// and two receiving frequencies, so that commands reach the speakers and
// the radio chain. The input is a sequence of commands separated by zero
// bytes; after it the voice client reports the three players silent, as
// at the end of every talk spurt.
//
// Another user's dying character ("tsAliveUpdate" with 0) removes its
// record, which only the game brings back: when a declared player has lost
// its record, the game's mission traffic is sent again, as a running game
// keeps sending its player list and positions.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/PluginSession.h"
#include "bindings/api8/PluginExports.h"

// Start-up takes longer than an input may (the game link's pipe alone
// takes half a second): it happens before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::fuzz::PluginSession::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk::fuzz;
  PluginSession& session = PluginSession::get();
  forEachText(data, size, [&](const std::string& text) { session.fromOtherUser(text); });
  for (vesk::ClientId player : kPlayers) ts3plugin_onTalkStatusChangeEvent(kConnection, 0, 0, player);
  if (!session.missionIntact()) session.playMission();
  session.endInput();
  return 0;
}
