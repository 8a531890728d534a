#pragma once

// What of ours the voice client's audio engine carries: the rolloff
// callback on the systems of known speakers' channels, and the end callback
// on those channels. The engine outlives the plugin (the user may disable
// it while the client runs), so the plugin takes all of it back before it
// is unloaded. A system whose playback the host has shut down is never
// called again, nor anything of it.
//
// The records are guarded by channelClientLock() (a leaf); no engine call
// is made while it is held.

#include "plugin/core/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

// The rolloff callback went on the system (or the engine refused it), which
// plays for the connection. A system the host had shut down counts as
// running again: the host only hands over channels of running systems.
void noteRolloffInstalled(FMOD::System* system, ConnectionHandle connection);
// The end callback went on the channel, at that index of its system.
void noteEndCallbackInstalled(FMOD::Channel* channel, FMOD::System* system, int index);
// The channel carries no callback of ours any more: it ended, or ours was
// taken off.
void forgetEndCallback(FMOD::Channel* channel);

// Whether the host has shut down the system's playback. Any thread.
bool engineSystemShutDown(FMOD::System* system);

// The host has shut down the connection's playback: its systems, with
// their channels, units and sounds, are gone. The squawk library of that
// connection lets go of its sounds without calling the engine. Host
// thread; takes soundLibraryLock() after channelClientLock() is released.
void onPlaybackShutdown(ConnectionHandle connection);

// Takes our callbacks off every channel and system that still carries
// them, forgets every channel of channelClientMap and waits for callbacks
// that the engine is running now. Host thread, at shutdown, holding no lock
// that a callback takes (the registry lock, channelClientLock()).
void withdrawFromEngine();

// How many of our callbacks the engine is running now. Any thread.
int engineCallbacksRunning();

// Held by every callback that the engine calls, for its whole run, so that
// withdrawFromEngine can wait for it.
class EngineCallbackScope {
 public:
  EngineCallbackScope();
  ~EngineCallbackScope();
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;
};

}  // namespace vesk
