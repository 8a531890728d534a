#pragma once

// Game procedures about the voice server and the plugin itself, and the
// user's identity that a server join needs.

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// How long a server join waits for the voice client to disconnect.
constexpr int kDisconnectPatienceSeconds = 10;

// "joinServerChannel": moves the voice client to a server and channel
// (address, port, server password, channel, channel password) with the
// user's nickname and identity. A client that connects on its own
// (VoiceClient::connectsOnItsOwn) is asked to connect its current tab, with
// the user's default identity, and returns at once; otherwise the plugin
// disconnects, reads the identity and connects, as follows. Refused, before anything is disconnected,
// without address, port or channel; missing passwords read as empty. Waits
// for the disconnection at most kDisconnectPatienceSeconds (process clock),
// also while the game link it runs on is being stopped (the disconnection
// itself stops it); only cancelServerJoins ends the wait sooner.
int rpc_joinServerChannel(MessageServer* server, Message* message);

// Ends the wait of a running server join at once, without connecting, and
// of every join until allowServerJoins. Shut-down raises it first, so that
// stopping the game link never waits for the voice client. Any thread.
void cancelServerJoins();
// Lets joins wait again: start-up, while no join runs.
void allowServerJoins();

// "getPluginVersion": answers "handleGetPluginVersion" with the plugin
// version on the delivering server.
int rpc_getPluginVersion(MessageServer* server, Message* message);

// The user's identity for voice servers, from the voice client's settings
// file in its configuration folder. A secret: it is kept in memory only
// and handed to nothing but the voice client's connect operation; never
// logged, shown or sent. Read by start-up before the game link opens and
// by a server join on the game link's thread; no lock, as those never
// overlap (one game link at a time, and a join ends before its link does).
void readIdentity();
// Forgets the identity, overwriting its text first.
void releaseIdentity();

}  // namespace vesk
