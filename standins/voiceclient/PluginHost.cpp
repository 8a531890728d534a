#include "standins/voiceclient/PluginHost.h"

#include <cstdio>
#include <filesystem>
#include <type_traits>

#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk::tools {

void* PluginHost::symbol(const platform::DynamicLibrary& library, const char* name) const {
  void* function = library.symbol(name);
  if (!function) std::fprintf(stderr, "%s: %s is not exported\n", program_.c_str(), name);
  return function;
}

bool PluginHost::load(const std::string& engineFolder, const std::string& pluginPath) {
  if (!engineFolder.empty()) {
    enginePath_ = (std::filesystem::path(engineFolder) / VESK_ENGINE_MODULE_FILE_NAME).string();
    if (!engine_.open(enginePath_, platform::DynamicLibrary::Symbols::Global)) {
      std::fprintf(stderr, "%s: cannot load the audio engine %s: %s\n", program_.c_str(), enginePath_.c_str(),
                   engine_.error().c_str());
      return false;
    }
    auto createSystem = engineEntry<sim::CreateSystemFunction>("VeskSim_CreateSystem");
    if (!createSystem) return false;
    audioSystem_ = createSystem();
  }

  if (!library_.open(pluginPath)) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program_.c_str(), pluginPath.c_str(), library_.error().c_str());
    return false;
  }
  bool complete = true;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol(library_, name));
    complete = complete && function;
  };
  bind(entries_.name, "ts3plugin_name");
  bind(entries_.version, "ts3plugin_version");
  bind(entries_.apiVersion, "ts3plugin_apiVersion");
  bind(entries_.author, "ts3plugin_author");
  bind(entries_.description, "ts3plugin_description");
  bind(entries_.setFunctionPointers, "ts3plugin_setFunctionPointers");
  bind(entries_.init, "ts3plugin_init");
  bind(entries_.shutdown, "ts3plugin_shutdown");
  bind(entries_.registerPluginCommandID, "ts3plugin_registerPluginCommandID");
  bind(entries_.onConnectStatusChangeEvent, "ts3plugin_onConnectStatusChangeEvent");
  bind(entries_.onPluginCommandEvent, "ts3plugin_onPluginCommandEvent");
  bind(entries_.onTalkStatusChangeEvent, "ts3plugin_onTalkStatusChangeEvent");
  bind(entries_.onFMODChannelCreatedEvent, "ts3plugin_onFMODChannelCreatedEvent");
  return complete;
}

void PluginHost::unload() {
  library_.close();
  engine_.close();
  entries_ = {};
  audioSystem_ = nullptr;
}

}  // namespace vesk::tools
