#pragma once

// What of ours the voice client's audio engine carries: the rolloff
// callback on the systems of known speakers' channels, and the end callback
// on those channels. The engine outlives the plugin (the user may disable
// it while the client runs), so the plugin takes all of it back before it
// is unloaded. A system whose playback the host has shut down is never
// called again, nor anything of it.
//
// The engine may hold its own lock while it runs our callbacks, and every
// engine entry point takes that lock: so our callbacks take no lock that a
// thread calling the engine or the host may hold, and wait for nothing.
// The end callback only queues the ended channel; a plugin thread takes
// the queue before it next uses a player record (the player registry's
// lock does so), and unbinds there. A thread that holds the registry's
// lock already asks at each look-up of a channel whether its end has been
// reported (channelEndReported): from the moment the callback has queued
// the end, no look-up hands the channel out, nor whatever channel the
// engine puts at its index next. What is left is the time between a
// look-up and the engine call that uses it. An engine may also call a
// callback late, after reading its address before we took it back: the
// module stays mapped once it has handed the engine a callback
// (admitEngineCallbacks), and a callback that comes after withdrawFromEngine
// returns at once with a neutral answer.
//
// The records are guarded by channelClientLock() (a leaf); no engine call
// is made while it is held.

#include <vector>

#include "plugin/core/VoiceClient.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

// Before the plugin hands the engine a callback: keeps the plugin's module
// mapped for the rest of the process (logged once when the system refuses)
// and lets callbacks in. Host thread.
void admitEngineCallbacks();

// The rolloff callback went on the system (or the engine refused it), which
// plays for the connection. A system the host had shut down counts as
// running again: the host only hands over channels of running systems.
void noteRolloffInstalled(FMOD::System* system, ConnectionHandle connection);
// The end callback went on the channel, at that index of its system.
void noteEndCallbackInstalled(FMOD::Channel* channel, FMOD::System* system, int index);
// The channel carries no callback of ours any more: ours was taken off.
void forgetEndCallback(FMOD::Channel* channel);

// Where a channel of ours played: its system and index.
struct ChannelSlot {
  FMOD::System* system;
  int index;
};

// The engine reports the channel ended: queued for a plugin thread, without
// a lock, an allocation or a wait. Engine thread.
void queueEndedChannel(FMOD::Channel* channel);
// Takes the channels whose end the engine reported since the last call
// (and, after more reports came than the queue holds, every channel of ours
// that the engine no longer plays there): each leaves channelClientMap and
// the records, and its slot comes back so that the caller unbinds the
// player record bound there. Nothing comes back for a channel whose
// callback we had taken off. Plugin threads, holding the player registry's
// lock; takes channelClientLock(). Cheap when nothing was reported.
std::vector<ChannelSlot> takeEndedChannels();
// Whether the engine has reported the end of the channel of ours at that
// index of the system, and no plugin thread has taken the report yet
// (takeEndedChannels): a record bound there is about to be unbound. Plugin
// threads, under any of the plugin's locks but channelClientLock(), which
// it takes. Cheap when nothing was reported.
bool channelEndReported(FMOD::System* system, int index);

// Whether the host has shut down the system's playback. Any thread.
bool engineSystemShutDown(FMOD::System* system);

// The host has shut down the connection's playback: its systems, with
// their channels, units and sounds, are gone. The squawk library of that
// connection lets go of its sounds without calling the engine. Host
// thread; takes soundLibraryLock() after channelClientLock() is released.
void onPlaybackShutdown(ConnectionHandle connection);

// Closes the door to callbacks (from now on each returns at once with a
// neutral answer), takes our callbacks off every channel and system that
// still carries them, forgets every channel of channelClientMap and every
// queued end, and waits for callbacks that the engine is running now. Host
// thread, at shutdown.
void withdrawFromEngine();

// How many of our callbacks the engine is running now. Any thread.
int engineCallbacksRunning();

// Held by every callback that the engine calls, for its whole run, so that
// withdrawFromEngine can wait for it. A callback that is not admitted
// (before admitEngineCallbacks, or after withdrawFromEngine) returns at
// once with its neutral answer, touching nothing else: it may come after
// the plugin is shut down.
class EngineCallbackScope {
 public:
  EngineCallbackScope();
  ~EngineCallbackScope();
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;

  bool admitted() const { return admitted_; }

 private:
  bool admitted_;
};

}  // namespace vesk
