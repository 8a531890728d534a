#pragma once

// The entry points the API 26 voice client calls, with the C ABI and plain,
// undecorated export names. Each comment says which host thread calls it;
// each forwards to the plugin's entry points (plugin/shell/Plugin.h). The
// events (every entry point from ts3plugin_registerPluginID down) may come
// on several threads at once; from the start of ts3plugin_shutdown until
// the next ts3plugin_init they return at once.

#include <cstdint>

#include "bindings/api26/HostFunctionTable26.h"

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
VESK_EXPORT int ts3plugin_requestAutoload();
VESK_EXPORT const char* ts3plugin_infoTitle();

// Called once after loading, before ts3plugin_init, on the host's main thread.
VESK_EXPORT void ts3plugin_setFunctionPointers(const vesk::HostFunctionTable26 functions);

// Start-up and shut-down, on the host's main thread (see plugin/shell/Plugin.h).
// ts3plugin_init returns 0.
VESK_EXPORT int ts3plugin_init();
VESK_EXPORT void ts3plugin_shutdown();

// The plugin's id for its commands and its folder, on the host's main
// thread; valid only during the call (copied).
VESK_EXPORT void ts3plugin_registerPluginID(const char* id);

// The information panel of a selected client (type 2): what the plugin
// knows of it, as text the client releases through ts3plugin_freeMemory.
// Nothing (data left null) for servers, channels, or a plugin that does
// not run. Host main thread.
VESK_EXPORT void ts3plugin_infoData(std::uint64_t conn, std::uint64_t id, int type, char** data);
VESK_EXPORT void ts3plugin_freeMemory(void* data);

// Host event threads.
VESK_EXPORT void ts3plugin_currentServerConnectionChanged(std::uint64_t conn);
VESK_EXPORT void ts3plugin_onConnectStatusChangeEvent(std::uint64_t conn, int newStatus, unsigned int errorNumber);
// A command from another user's plugin: the invoker is the sender as the
// server knows it, and a command that speaks for another client is ignored.
VESK_EXPORT void ts3plugin_onPluginCommandEvent(std::uint64_t conn, const char* pluginName, const char* pluginCommand,
                                                vesk::ClientId invokerClientId, const char* invokerName,
                                                const char* invokerUniqueIdentity);
VESK_EXPORT void ts3plugin_onTalkStatusChangeEvent(std::uint64_t conn, int status, int isReceivedWhisper,
                                                    vesk::ClientId clientId);
VESK_EXPORT void ts3plugin_onPlaybackShutdownCompleteEvent(std::uint64_t conn);

// One speaker's voice, on the client's audio thread: its decoded frame
// before placement, then the same frame placed on the output channels. No
// lock, no allocation, no I/O, no host call.
VESK_EXPORT void ts3plugin_onEditPlaybackVoiceDataEvent(std::uint64_t conn, vesk::ClientId clientId, short* samples,
                                                        int sampleCount, int channels);
VESK_EXPORT void ts3plugin_onEditPostProcessVoiceDataEvent(std::uint64_t conn, vesk::ClientId clientId,
                                                           short* samples, int sampleCount, int channels,
                                                           const unsigned int* channelSpeakerArray,
                                                           unsigned int* channelFillMask);

namespace vesk {
// The plugin id for the plugin path (slot 182). Any thread.
void setPluginPathId(const char* pluginId);
}  // namespace vesk
