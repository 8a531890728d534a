#pragma once

// The plugin's one set of entry points, which each host binding
// (bindings) calls from the voice client's exports. The binding
// maps its client's function table onto voiceClient() before start-up.
//
// Events (every function from setPluginCommandId down) may come on several
// host threads at once; from the start of stopPlugin until the next
// startPlugin they return at once. Each comment says what blocks.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "plugin/core/VoiceClient.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

// Start-up and shut-down, on the host's main thread. Both block until every
// object of the plugin has started or stopped; shut-down first waits for
// the events already inside the plugin. A client that hands over voice
// frames gets the plugin's own voice path and wave-file squawks; any other
// its audio engine's.
void startPlugin();
void stopPlugin();

// The id under which the host carries this plugin's commands to other
// users' plugins, on the host's main thread at any time after load (also
// before startPlugin, and kept for it). No command leaves the plugin before
// it.
void setPluginCommandId(const char* commandId);

// Connection status of a server tab, on a host event thread. Status 4
// (established) blocks until the game link listens (or another voice client
// is found to serve it); status 0 (disconnected) blocks until it has
// stopped. Reported on a thread of the game link (inside a host call of a
// game procedure), it returns at once and the change follows.
void onConnectStatusChange(int newStatus);

// A command from another user's plugin, on the host thread that delivers
// plugin commands; runs the command's handler before it returns. sender is
// the client the server says sent it, where the client tells it: a command
// that speaks for another client is then ignored.
void onPluginCommand(ConnectionHandle conn, const char* command, std::optional<ClientId> sender);

// A client of the current connection, the own one included, starts (status
// 1) or stops (0) talking, on a host event thread.
void onTalkStatusEvent(int status, ClientId clientId);

// The host's audio playback of a server tab has shut down, on a host event
// thread: the squawks go with it.
void onPlaybackShutdownComplete(ConnectionHandle conn);

// The voice client created the audio engine channel of a remote client's
// voice, on a host event thread. A client the game declared is bound and
// silenced; any other is left to the voice client.
void onVoiceChannelCreated(ConnectionHandle conn, ClientId clientId, FMOD_CHANNEL* channel);

// The voice client's current server tab changed, on a host event thread.
void onCurrentConnectionChanged(ConnectionHandle conn);

// One speaker's voice frames, on the client's audio thread (see
// plugin/voice/VoicePath.h): edited by the plugin's own voice path while
// the plugin runs on a client that hands over frames and conn is the
// current connection; left as they are otherwise. They take no lock,
// allocate nothing, do no I/O and call no host.
void onPlaybackVoice(ConnectionHandle conn, ClientId client, short* samples, int sampleCount, int channels);
void onPostProcessVoice(ConnectionHandle conn, ClientId client, short* samples, int sampleCount, int channels,
                        const unsigned* speakers, unsigned* fillMask);

// What the plugin knows of a client, for the client's information panel:
// a text of lines the caller releases with std::free, or null when the
// plugin does not run or knows nothing of it. Host thread.
char* describeClient(ConnectionHandle conn, ClientId client);

}  // namespace vesk
