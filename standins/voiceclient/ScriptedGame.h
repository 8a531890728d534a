#pragma once

// A scripted game for the host simulator: the game's end of the game link,
// driven through the game client library while the simulator plays the
// voice client. It prints what it sends ("game > ") and every text the
// plugin answers or pushes ("game < ").

#include <functional>

namespace vesk::tools {

// What the voice client does meanwhile: another user of the channel (client
// 12) announces a radio transmission, its voice plays (voice(true) until
// voice(false); may be empty) and it stops talking.
struct RemoteUser {
  std::function<void(const char* command)> pluginCommand;
  std::function<void(int status)> talkStatus;
  std::function<void(bool on)> voice;
};

// Runs the script; false (after a line on standard error) when the game
// cannot connect.
bool runScriptedGame(const RemoteUser& remote);

}  // namespace vesk::tools
