#pragma once

// Where the tests that load the built libraries find them: ctest starts
// those programs in the folder that holds the plugins (API 8 and API 26),
// with the engine module in its folder beside them. Taken at start-up, as
// some tests then work in folders of their own. The target names the files.

#include <filesystem>
#include <string>

#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk::test {

inline const std::filesystem::path kProgramFolder = std::filesystem::current_path();
inline const std::string kPluginPath = (kProgramFolder / VESK_PLUGIN_FILE_NAME).string();
inline const std::string kPlugin26Path = (kProgramFolder / VESK_PLUGIN26_FILE_NAME).string();
inline const std::string kEngineModulePath =
    (kProgramFolder / sim::kEngineModuleFolder / VESK_ENGINE_MODULE_FILE_NAME).string();

}  // namespace vesk::test
