#pragma once

// The API 26 voice client's function table as the plugin sees it: 230
// function pointers handed over by value in ts3plugin_setFunctionPointers
// (a larger table is harmless: only the positions matter). Only the slots
// the plugin calls are typed; the others are untyped padding, so that
// every used slot sits at its number.
//
// Unless noted, an operation returns an error code, 0 meaning success.
// Texts and arrays returned through an out parameter are released with
// freeMemory (slot 5).

#include <cstddef>
#include <cstdint>

#include "plugin/core/VoiceClient.h"

namespace vesk {

// The interface version this binding speaks, as ts3plugin_apiVersion
// answers it: the client refuses a module that answers anything else.
constexpr int kPluginApiVersion26 = 26;

// guiConnect's tab: the current one.
constexpr int kCurrentTab = 1;

struct HostFunctionTable26 {
  HostError (*getClientLibVersion)(char** text);                                      // 0
  void* unusedSlots1[3];
  HostError (*getErrorMessage)(HostError code, char** text);                          // 4
  HostError (*freeMemory)(void* pointer);                                             // 5
  void* unusedSlots6[19];
  HostError (*playWaveFileHandle)(ConnectionHandle conn, const char* path, int loop, WaveHandle* handle);  // 25
  void* unusedSlots26[1];
  HostError (*closeWaveFileHandle)(ConnectionHandle conn, WaveHandle handle);        // 27
  void* unusedSlots28[6];
  HostError (*getPreProcessorConfigValue)(ConnectionHandle conn, const char* name, char** text);  // 34
  void* unusedSlots35[12];
  HostError (*stopConnection)(ConnectionHandle conn, const char* quitMessage);        // 47
  void* unusedSlots48[16];
  HostError (*requestMuteClients)(ConnectionHandle conn, const ClientId* zeroTerminatedIds,
                                  const char* returnCode);                            // 64
  HostError (*requestUnmuteClients)(ConnectionHandle conn, const ClientId* zeroTerminatedIds,
                                    const char* returnCode);                          // 65
  void* unusedSlots66[7];
  HostError (*getClientID)(ConnectionHandle conn, ClientId* id);                      // 73
  void* unusedSlots74[1];
  HostError (*getClientSelfVariableAsString)(ConnectionHandle conn, std::size_t property, char** text);  // 75
  HostError (*setClientSelfVariableAsInt)(ConnectionHandle conn, std::size_t property, int value);      // 76
  HostError (*setClientSelfVariableAsString)(ConnectionHandle conn, std::size_t property,
                                             const char* text);                       // 77
  HostError (*flushClientSelfUpdates)(ConnectionHandle conn, const char* returnCode);  // 78
  void* unusedSlots79[2];
  HostError (*getClientVariableAsString)(ConnectionHandle conn, ClientId client, std::size_t property,
                                         char** text);                                // 81
  void* unusedSlots82[1];
  HostError (*getChannelOfClient)(ConnectionHandle conn, ClientId client, std::uint64_t* channel);  // 83
  void* unusedSlots84[10];
  HostError (*getChannelClientList)(ConnectionHandle conn, std::uint64_t channel,
                                    ClientId** zeroTerminatedIds);                    // 94
  void* unusedSlots95[6];
  HostError (*getConnectionStatus)(ConnectionHandle conn, int* status);               // 101
  void* unusedSlots102[77];
  void (*getAppPath)(char* buffer, std::size_t capacity);                             // 179
  void (*getResourcesPath)(char* buffer, std::size_t capacity);                       // 180
  void (*getConfigPath)(char* buffer, std::size_t capacity);                          // 181
  void (*getPluginPath)(char* buffer, std::size_t capacity, const char* pluginId);    // 182
  ConnectionHandle (*getCurrentServerConnectionHandlerID)();                          // 183; 0 = none
  void* unusedSlots184[1];
  void (*printMessageToCurrentTab)(const char* text);                                 // 185
  void* unusedSlots186[1];
  void (*sendPluginCommand)(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                            const ClientId* targets, const char* returnCode);         // 187
  void* unusedSlots188[16];
  HostError (*guiConnect)(int tab, const char* label, const char* address, const char* serverPassword,
                          const char* nickname, const char* channel, const char* channelPassword,
                          const char* captureProfile, const char* playbackProfile, const char* hotkeyProfile,
                          const char* soundProfile, const char* identity, const char* oneTimeKey,
                          const char* phoneticName, ConnectionHandle* conn);          // 204
  void* unusedSlots205[25];
};

constexpr std::size_t kHostSlotCount26 = 230;
static_assert(sizeof(HostFunctionTable26) == kHostSlotCount26 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(HostFunctionTable26) == 920);
static_assert(sizeof(void*) != 8 || sizeof(HostFunctionTable26) == 1840);

#define VESK_HOST_SLOT(member, slot)                                        \
  static_assert(offsetof(HostFunctionTable26, member) == (slot) * sizeof(void*), \
                #member " is not at slot " #slot)
VESK_HOST_SLOT(getClientLibVersion, 0);
VESK_HOST_SLOT(getErrorMessage, 4);
VESK_HOST_SLOT(freeMemory, 5);
VESK_HOST_SLOT(playWaveFileHandle, 25);
VESK_HOST_SLOT(closeWaveFileHandle, 27);
VESK_HOST_SLOT(getPreProcessorConfigValue, 34);
VESK_HOST_SLOT(stopConnection, 47);
VESK_HOST_SLOT(requestMuteClients, 64);
VESK_HOST_SLOT(requestUnmuteClients, 65);
VESK_HOST_SLOT(getClientID, 73);
VESK_HOST_SLOT(getClientSelfVariableAsString, 75);
VESK_HOST_SLOT(setClientSelfVariableAsInt, 76);
VESK_HOST_SLOT(setClientSelfVariableAsString, 77);
VESK_HOST_SLOT(flushClientSelfUpdates, 78);
VESK_HOST_SLOT(getClientVariableAsString, 81);
VESK_HOST_SLOT(getChannelOfClient, 83);
VESK_HOST_SLOT(getChannelClientList, 94);
VESK_HOST_SLOT(getConnectionStatus, 101);
VESK_HOST_SLOT(getAppPath, 179);
VESK_HOST_SLOT(getResourcesPath, 180);
VESK_HOST_SLOT(getConfigPath, 181);
VESK_HOST_SLOT(getPluginPath, 182);
VESK_HOST_SLOT(getCurrentServerConnectionHandlerID, 183);
VESK_HOST_SLOT(printMessageToCurrentTab, 185);
VESK_HOST_SLOT(sendPluginCommand, 187);
VESK_HOST_SLOT(guiConnect, 204);
#undef VESK_HOST_SLOT

// The plugin's copy of the table, filled by ts3plugin_setFunctionPointers
// before ts3plugin_init and never changed afterwards. The binding's
// voiceClient() calls through it.
extern HostFunctionTable26 host26;

}  // namespace vesk
