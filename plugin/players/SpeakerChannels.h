#pragma once

// The voice channels the voice client creates for remote speakers. A
// channel of a client the game declared is bound to the client's record,
// silenced until the client's talk spurt is announced, mapped for the
// distance curve, and watched for its end; every other channel is left to
// the voice client.

#include "plugin/core/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

// A remote client's voice channel was created on the connection. Host
// event thread; takes the registry lock, then the client's record lock.
void onSpeakerChannelCreated(ConnectionHandle connection, ClientId clientId, FMOD::Channel* channel);

// The engine's callback on a bound voice channel. Its end unbinds the
// record that holds the channel and forgets its map entry; every other
// type changes nothing. Engine thread; takes the registry lock. Returns
// FMOD_OK.
FMOD_RESULT VESK_ENGINE_CALL Vesk_BlockFmodEndChannel(FMOD_CHANNEL* channel, int type, void* commandData1,
                                                      void* commandData2);

}  // namespace vesk
