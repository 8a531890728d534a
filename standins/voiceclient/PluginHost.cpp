/*
 * Loads the audio engine and a plugin for a host simulator, then binds the plugin's exports into
 * one of two tables: the API 8 table (load) or the API 26 table (load26). Every lookup goes
 * through symbol, which writes one line on standard error for each missing export. Binding goes on
 * past a missing entry and returns false if any was missing, so the table then holds nulls for
 * those. unload closes the plugin before the engine and clears both tables and the system pointer.
 */
#include "standins/voiceclient/PluginHost.h"

#include <cstdio>
#include <filesystem>

#include "standins/audioengine/SimulatedEngineModule.h"

namespace vesk::tools {

// Null when the library does not export name; callers treat null as failure.
void* PluginHost::symbol(const platform::DynamicLibrary& library, const char* name) const {
  void* function = library.symbol(name);
  if (!function) std::fprintf(stderr, "%s: %s is not exported\n", program_.c_str(), name);
  return function;
}

bool PluginHost::load(const std::string& engineFolder, const std::string& pluginPath) {
  if (!engineFolder.empty()) {
    // The engine module's file name is fixed at build time; enginePath_ keeps the full path for
    // enginePath().
    enginePath_ = (std::filesystem::path(engineFolder) / VESK_ENGINE_MODULE_FILE_NAME).string();
    // Global symbols let the plugin, loaded afterwards, resolve the engine's functions against
    // this module.
    if (!engine_.open(enginePath_, platform::DynamicLibrary::Symbols::Global)) {
      std::fprintf(stderr, "%s: cannot load the audio engine %s: %s\n", program_.c_str(), enginePath_.c_str(),
                   engine_.error().c_str());
      return false;
    }
    // A missing export has already printed its line, so failure here returns false without another
    // message.
    auto createSystem = engineEntry<sim::CreateSystemFunction>("VeskSim_CreateSystem");
    if (!createSystem) return false;
    audioSystem_ = createSystem();
  }

  // With an empty engineFolder no engine is opened and audioSystem_ stays null.
  if (!openPlugin(pluginPath)) return false;
  // &= rather than && so that every entry point is looked up and each missing one reported, not
  // just the first.
  bool complete = bindShared(entries_);
  complete &= bindEntry(entries_.registerPluginCommandID, "ts3plugin_registerPluginCommandID");
  complete &= bindEntry(entries_.onFMODChannelCreatedEvent, "ts3plugin_onFMODChannelCreatedEvent");
  return complete;
}

// Opens no engine; audioSystem_ and enginePath_ are left untouched.
bool PluginHost::load26(const std::string& pluginPath) {
  if (!openPlugin(pluginPath)) return false;
  bool complete = bindShared(entries26_);
  complete &= bindEntry(entries26_.registerPluginID, "ts3plugin_registerPluginID");
  complete &= bindEntry(entries26_.onEditPlaybackVoiceDataEvent, "ts3plugin_onEditPlaybackVoiceDataEvent");
  complete &= bindEntry(entries26_.onEditPostProcessVoiceDataEvent, "ts3plugin_onEditPostProcessVoiceDataEvent");
  return complete;
}

template <typename Entries>
bool PluginHost::bindShared(Entries& entries) const {
  bool complete = true;
  complete &= bindEntry(entries.name, "ts3plugin_name");
  complete &= bindEntry(entries.version, "ts3plugin_version");
  complete &= bindEntry(entries.apiVersion, "ts3plugin_apiVersion");
  complete &= bindEntry(entries.author, "ts3plugin_author");
  complete &= bindEntry(entries.description, "ts3plugin_description");
  complete &= bindEntry(entries.setFunctionPointers, "ts3plugin_setFunctionPointers");
  complete &= bindEntry(entries.init, "ts3plugin_init");
  complete &= bindEntry(entries.shutdown, "ts3plugin_shutdown");
  complete &= bindEntry(entries.onConnectStatusChangeEvent, "ts3plugin_onConnectStatusChangeEvent");
  complete &= bindEntry(entries.onPluginCommandEvent, "ts3plugin_onPluginCommandEvent");
  complete &= bindEntry(entries.onTalkStatusChangeEvent, "ts3plugin_onTalkStatusChangeEvent");
  return complete;
}

bool PluginHost::openPlugin(const std::string& pluginPath) {
  if (library_.open(pluginPath)) return true;
  std::fprintf(stderr, "%s: cannot load %s: %s\n", program_.c_str(), pluginPath.c_str(), library_.error().c_str());
  return false;
}

// The plugin closes before the engine whose symbols it bound, and clearing the tables leaves no
// pointer into either closed module.
void PluginHost::unload() {
  library_.close();
  engine_.close();
  entries_ = {};
  entries26_ = {};
  audioSystem_ = nullptr;
}

}  // namespace vesk::tools
