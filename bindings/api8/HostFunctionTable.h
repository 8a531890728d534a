#pragma once

// The API 8 voice client's function table as the plugin sees it: 176 function
// pointers handed over by value in ts3plugin_setFunctionPointers. Only the
// slots the plugin calls are typed; the others are kept as untyped padding
// so that every used slot sits at its number.
//
// Unless noted, an operation returns an error code, 0 meaning success.
// Texts and arrays returned through an out parameter are released with
// freeMemory (slot 4).

#include <cstddef>
#include <cstdint>

#include "plugin/core/VoiceClient.h"

namespace vesk {

// The interface version this binding speaks, as ts3plugin_apiVersion
// answers it.
constexpr int kPluginApiVersion = 8;

struct HostFunctionTable {
  void* unusedSlots0[3];
  HostError (*getErrorMessage)(HostError code, char** text);                          // 3
  HostError (*freeMemory)(void* pointer);                                             // 4
  void* unusedSlots5[14];
  HostError (*getAudioSystem)(ConnectionHandle conn, FMOD::System** system);          // 19
  void* unusedSlots20[11];
  HostError (*getPreProcessorConfigValue)(ConnectionHandle conn, const char* name, char** text);  // 31
  void* unusedSlots32[8];
  HostError (*setClient3DPosition)(ConnectionHandle conn, ClientId client, const HostVector* position,
                                   const void* reserved);                             // 40
  HostError (*startConnection)(ConnectionHandle conn, const char* identity, const char* address,
                               unsigned int port, const char* nickname, const char** defaultChannel,
                               const char* channelPassword, const char* serverPassword);  // 41
  HostError (*stopConnection)(ConnectionHandle conn, const char* quitMessage);        // 42
  void* unusedSlots43[16];
  HostError (*muteClients)(ConnectionHandle conn, const ClientId* zeroTerminatedIds, const char* returnCode);    // 59
  HostError (*unmuteClients)(ConnectionHandle conn, const ClientId* zeroTerminatedIds, const char* returnCode);  // 60
  void* unusedSlots61[3];
  HostError (*getOwnClientId)(ConnectionHandle conn, ClientId* id);                   // 64
  void* unusedSlots65[1];
  HostError (*getOwnPropertyAsText)(ConnectionHandle conn, std::size_t property, char** text);       // 66
  HostError (*setOwnPropertyAsInt)(ConnectionHandle conn, std::size_t property, int value);          // 67
  HostError (*setOwnPropertyAsText)(ConnectionHandle conn, std::size_t property, const char* text);  // 68
  HostError (*applyOwnPropertyChanges)(ConnectionHandle conn, const char* returnCode);               // 69
  void* unusedSlots70[2];
  HostError (*getClientPropertyAsText)(ConnectionHandle conn, ClientId client, std::size_t property,
                                       char** text);                                  // 72
  void* unusedSlots73[1];
  HostError (*getChannelOfClient)(ConnectionHandle conn, ClientId client, std::uint64_t* channel);   // 74
  void* unusedSlots75[10];
  HostError (*getChannelClients)(ConnectionHandle conn, std::uint64_t channel, ClientId** zeroTerminatedIds);  // 85
  void* unusedSlots86[6];
  HostError (*getConnectionStatus)(ConnectionHandle conn, int* status);               // 92
  void* unusedSlots93[70];
  int (*getHostApiVersion)();                                                         // 163
  void (*getAppPath)(char* buffer, std::size_t capacity);                             // 164
  void (*getResourcesPath)(char* buffer, std::size_t capacity);                       // 165
  void (*getConfigPath)(char* buffer, std::size_t capacity);                          // 166
  void (*getPluginPath)(char* buffer, std::size_t capacity);                          // 167
  ConnectionHandle (*getCurrentConnection)();                                         // 168; 0 = none
  void* unusedSlots169[3];
  // Returns nothing in every voice client whose interface is known.
  void (*sendPluginCommand)(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                            const ClientId* targets, const char* returnCode);                        // 172
  void* unusedSlots173[3];
};

constexpr std::size_t kHostSlotCount = 176;
static_assert(sizeof(HostFunctionTable) == kHostSlotCount * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(HostFunctionTable) == 704);
static_assert(sizeof(void*) != 8 || sizeof(HostFunctionTable) == 1408);

#define VESK_HOST_SLOT(member, slot) \
  static_assert(offsetof(HostFunctionTable, member) == (slot) * sizeof(void*), #member " is not at slot " #slot)
VESK_HOST_SLOT(getErrorMessage, 3);
VESK_HOST_SLOT(freeMemory, 4);
VESK_HOST_SLOT(getAudioSystem, 19);
VESK_HOST_SLOT(getPreProcessorConfigValue, 31);
VESK_HOST_SLOT(setClient3DPosition, 40);
VESK_HOST_SLOT(startConnection, 41);
VESK_HOST_SLOT(stopConnection, 42);
VESK_HOST_SLOT(muteClients, 59);
VESK_HOST_SLOT(unmuteClients, 60);
VESK_HOST_SLOT(getOwnClientId, 64);
VESK_HOST_SLOT(getOwnPropertyAsText, 66);
VESK_HOST_SLOT(setOwnPropertyAsInt, 67);
VESK_HOST_SLOT(setOwnPropertyAsText, 68);
VESK_HOST_SLOT(applyOwnPropertyChanges, 69);
VESK_HOST_SLOT(getClientPropertyAsText, 72);
VESK_HOST_SLOT(getChannelOfClient, 74);
VESK_HOST_SLOT(getChannelClients, 85);
VESK_HOST_SLOT(getConnectionStatus, 92);
VESK_HOST_SLOT(getHostApiVersion, 163);
VESK_HOST_SLOT(getAppPath, 164);
VESK_HOST_SLOT(getResourcesPath, 165);
VESK_HOST_SLOT(getConfigPath, 166);
VESK_HOST_SLOT(getPluginPath, 167);
VESK_HOST_SLOT(getCurrentConnection, 168);
VESK_HOST_SLOT(sendPluginCommand, 172);
#undef VESK_HOST_SLOT

// The plugin's copy of the table, filled by ts3plugin_setFunctionPointers
// before ts3plugin_init and never changed afterwards. The binding's
// voiceClient() calls through it.
extern HostFunctionTable host;

}  // namespace vesk
