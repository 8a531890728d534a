#pragma once

// Which engine channels belong to speakers the game declared: the channel
// handle each voice channel had when the voice client created it, mapped to
// the speaker's client id. An entry goes only when the engine reports that
// channel ended. The distance curve applies to these channels only.
//
// channelClientLock() guards the map. It is a leaf: it may be taken while
// other locks are held, and nothing but the log's lock is taken under it.

#include <map>
#include <mutex>

#include "plugin/core/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

std::mutex& channelClientLock();
std::map<FMOD::Channel*, ClientId>& channelClientMap();

}  // namespace vesk
