// Any game message through the plugin's procedure registry and every
// handler, on one long-lived plugin state. The input is a sequence of pipe
// messages, each ended by a zero byte as the game link carries them.
//
// The state stays bounded without resets: the game itself replaces the
// player list (at most 4096 records, one per parameter), radios and keys,
// and the fake host's record of calls is emptied after every input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/PluginSession.h"

// Start-up takes longer than an input may (the game link's pipe alone
// takes half a second): it happens before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::fuzz::PluginSession::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::PluginSession& session = vesk::fuzz::PluginSession::get();
  vesk::fuzz::forEachText(data, size, [&](const std::string& text) { session.fromGame(text); });
  session.endInput();
  return 0;
}
