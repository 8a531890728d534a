#pragma once

// The voice channels the voice client creates for remote speakers. A
// channel of a client the game declared is bound to the client's record,
// silenced until the client's talk spurt is announced, mapped for the
// distance curve, and watched for its end; every other channel is left to
// the voice client.

#include "plugin/core/VoiceClient.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

class PlayerRegistry;

// A remote client's voice channel was created on the connection. Host
// event thread; takes the registry lock, then the client's record lock.
void onSpeakerChannelCreated(ConnectionHandle connection, ClientId clientId, FMOD::Channel* channel);

// The engine's callback on a bound voice channel. Its end is queued for
// the plugin's threads (unbindEndedChannels); every other type changes
// nothing. Engine thread, maybe under the engine's own lock: takes no lock,
// allocates nothing, waits for nothing. Returns FMOD_OK.
FMOD_RESULT VESK_ENGINE_CALL Vesk_BlockFmodEndChannel(FMOD_CHANNEL* channel, int type, void* commandData1,
                                                      void* commandData2);

// Unbinds the records of the channels whose end the engine has reported
// since, and forgets their map entries. The registry's lock runs it each
// time a thread takes it first, so that no thread uses a record whose
// channel has ended (its index may be another's by then). Holding the
// registry's lock; takes record locks.
void unbindEndedChannels(PlayerRegistry& registry);

}  // namespace vesk
