#pragma once

// What the game is told about each speaker again and again: his radio
// ("radioUpdate") and whether he talks ("remoteStartSpeaking",
// "remoteStopSpeaking"). A game link that cannot keep up keeps the latest of
// each (IServer::sendState): a speaker whose stop it had to drop would talk
// on for the game.

#include "plugin/core/VoiceClient.h"
#include "plugin/gamelink/IServer.h"

namespace vesk {

constexpr StateKey talkStateOf(ClientId speaker) { return 0x10000u | speaker; }
constexpr StateKey radioStateOf(ClientId speaker) { return 0x20000u | speaker; }

}  // namespace vesk
