#pragma once

// The commands other users' plugins send, acted on when they arrive, and
// the voice client's talk-status events. Together they say who speaks, on radio or directly,
// on which radio, and who is alive: stored in the speakers' records, heard
// as the records decide, and reported to the game ("radioUpdate",
// "remoteStartSpeaking", "remoteStopSpeaking").
//
// The commands come from other users over the network: a command that
// carries fewer parameters than its handler reads changes nothing and is
// logged; every line their commands cause goes through logLimited (at most
// 10 of a kind a minute), so that no user floods the log. No content of a
// parameter is refused (numbers read leniently), and the id 0 or the own id
// are ignored. A sender's id is the low 16 bits of its text: "-25536" names
// client 40000.
//
// Handlers run on the host thread that delivers plugin commands, with no
// server; they return 1 when they acted and 0 otherwise. Lock order: the
// registry, a speaker's record, the local player record, then the sound
// library; the local record's lock is released before the registry's is
// taken.

#include <atomic>

#include "plugin/core/VoiceClient.h"
#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// "tsTalkingUpdate" (client id, transmitting): a known speaker starts a talk
// spurt, on radio (1) or directly (0).
int rpc_tsTalkingUpdate(MessageServer* server, Message* message);
// "tsRadioUpdate" (client id, frequency, code, radio id, value): a known
// speaker's radio; ignored while the local user's character is not alive.
int rpc_tsRadioUpdate(MessageServer* server, Message* message);
// "tsAliveUpdate" (client id, alive): a living speaker who dies stays muted
// and loses its record; other clients are muted or unmuted so that only the
// dead hear the dead.
int rpc_tsAliveUpdate(MessageServer* server, Message* message);
// "tsVersion" (client id, major, minor, patch): a newer plugin elsewhere is
// announced once with a message box; an older one is logged.
int rpc_tsVersion(MessageServer* server, Message* message);

// Set as the newer-version box is about to show, so that it shows once;
// never cleared while the plugin is loaded.
std::atomic<int>& versionWarningShown();

// The voice client reports a client of the current connection talking
// (status 1) or silent (0). Host event thread.
void onTalkStatusChange(int status, ClientId clientId);

}  // namespace vesk
