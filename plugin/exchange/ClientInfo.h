#pragma once

// What the plugin knows of each client, for the voice client's information
// panel: whether VESK runs there (the version its plugin announced),
// whether its character is alive, its radios and frequencies, and whether
// it talks on the radio now.

#include "plugin/core/VoiceClient.h"

namespace vesk {

// The version a client's plugin announced ("tsVersion"). Any thread; takes
// a leaf lock of its own.
void noteRemoteVersion(ClientId client, int major, int minor, int patch);
// Forgets every announced version: shut-down.
void forgetRemoteVersions();

// The client's state as lines of text (malloc'd: the caller releases it
// with std::free); null while the exchange manager does not exist. Host
// thread; takes the registry's lock, a record's, then the local record's.
char* describeClientState(ClientId client);

}  // namespace vesk
