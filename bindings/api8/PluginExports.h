#pragma once

// The entry points the API 8 voice client calls, with the C ABI and plain,
// undecorated export names. Each comment says which host thread calls it;
// each forwards to the plugin's entry points (plugin/shell/Plugin.h).
// The events (every entry point from ts3plugin_registerPluginCommandID
// down) may come on several threads at once; from the start of
// ts3plugin_shutdown until the next ts3plugin_init they return at once.

#include <cstdint>

#include "bindings/api8/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

#if defined(_WIN32)
#define VESK_EXPORT extern "C" __declspec(dllexport)
#else
#define VESK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Descriptive entry points: constant answers, any thread.
VESK_EXPORT const char* ts3plugin_name();
VESK_EXPORT const char* ts3plugin_version();
VESK_EXPORT int ts3plugin_apiVersion();
VESK_EXPORT const char* ts3plugin_author();
VESK_EXPORT const char* ts3plugin_description();
VESK_EXPORT const char* ts3plugin_commandKeyword();
VESK_EXPORT int ts3plugin_requestAutoload();
VESK_EXPORT const char* ts3plugin_infoTitle();

// Called once after loading, before ts3plugin_init, on the host's main thread.
VESK_EXPORT void ts3plugin_setFunctionPointers(const vesk::HostFunctionTable functions);

// Start-up and shut-down, on the host's main thread. Both block until every
// object of the plugin has started or stopped; shut-down first waits for
// the events already inside the plugin. ts3plugin_init returns 0.
VESK_EXPORT int ts3plugin_init();
VESK_EXPORT void ts3plugin_shutdown();

// Host events with nothing for the plugin to do.
VESK_EXPORT void ts3plugin_infoData(std::uint64_t conn, std::uint64_t id, int type, char** data);
VESK_EXPORT void ts3plugin_freeMemory(void* data);
VESK_EXPORT void ts3plugin_currentServerConnectionChanged(std::uint64_t conn);

// Connection status of a server tab, on a host event thread. Status 4
// (established) blocks until the game link listens (or another voice client
// is found to serve it); status 0 (disconnected) blocks until it has
// stopped. Reported on a thread of the game link (inside a host call of a
// game procedure), it returns at once and the change follows.
VESK_EXPORT void ts3plugin_onConnectStatusChangeEvent(std::uint64_t conn, int newStatus, unsigned int errorNumber);

// The id under which the host carries this plugin's commands to other
// users' plugins, on the host's main thread at any time after load (also
// before ts3plugin_init, and kept for it). No command leaves the plugin
// before it.
VESK_EXPORT void ts3plugin_registerPluginCommandID(const char* commandID);

// A command from another user's plugin, on the host thread that delivers
// plugin commands. Runs the command's handler before it returns.
VESK_EXPORT void ts3plugin_onPluginCommandEvent(std::uint64_t conn, const char* pluginName, const char* pluginCommand);

// A client of the current connection, the own one included, starts (status
// 1) or stops (0) talking, on a host event thread.
VESK_EXPORT void ts3plugin_onTalkStatusChangeEvent(std::uint64_t conn, int status, int isReceivedWhisper,
                                                    vesk::ClientId clientId);

// The host's audio playback of a server tab has shut down, on a host event
// thread: the squawks go with it.
VESK_EXPORT void ts3plugin_onPlaybackShutdownCompleteEvent(std::uint64_t conn);

// The voice client created the audio engine channel of a remote client's
// voice, on a host event thread. A client the game declared is bound and
// silenced; any other is left to the voice client.
VESK_EXPORT void ts3plugin_onFMODChannelCreatedEvent(std::uint64_t conn, vesk::ClientId clientId,
                                                      FMOD_CHANNEL* channel);
