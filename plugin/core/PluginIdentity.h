#pragma once

// The plugin's name, version and descriptive texts, as the voice client,
// the game and other users' plugins see them.

namespace vesk {

constexpr const char* kPluginName = "VESK Plugin";
constexpr const char* kPluginVersion = "1.0.14";
constexpr const char* kPluginAuthor = "VESK Team https://vesk.fenrast.net";
constexpr const char* kPluginDescription =
    "1.1 RC2\r\nThis plugin handles realistic radio and direct communcations in Fenrast.";
constexpr const char* kCommandKeyword = "VESK";

}  // namespace vesk
