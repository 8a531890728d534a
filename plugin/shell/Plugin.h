#pragma once

// Process-wide objects of the plugin and the order in which they start and
// stop. The entry points in PluginExports.h drive them.

namespace vesk {

constexpr const char* kPluginName = "VESK Plugin";
constexpr const char* kPluginVersion = "1.0.14";
constexpr int kPluginApiVersion = 8;
constexpr const char* kPluginAuthor = "VESK Team https://vesk.fenrast.net";
constexpr const char* kPluginDescription =
    "1.1 RC2\r\nThis plugin handles realistic radio and direct communcations in Fenrast.";
constexpr const char* kCommandKeyword = "VESK";

constexpr int kStatusDisconnected = 0;
constexpr int kStatusConnectionEstablished = 4;

}  // namespace vesk
