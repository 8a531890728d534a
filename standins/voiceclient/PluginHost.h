#pragma once

// The voice client's way of loading a plugin, shared by the host simulators:
// first the audio engine (the simulated one, engine/libfmodex64.so or
// engine\fmodex64.dll beside the program, its symbols global so that the
// plugin binds them by itself), then the plugin and its entry points.
// Unloads in the opposite order. One thread uses it.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/DynamicLibrary.h"
#include "bindings/api8/HostFunctionTable.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk::tools {

// The plugin's exported entry points, as the voice client calls them.
struct PluginEntries {
  const char* (*name)() = nullptr;
  const char* (*version)() = nullptr;
  int (*apiVersion)() = nullptr;
  const char* (*author)() = nullptr;
  const char* (*description)() = nullptr;
  void (*setFunctionPointers)(const HostFunctionTable) = nullptr;
  int (*init)() = nullptr;
  void (*shutdown)() = nullptr;
  void (*registerPluginCommandID)(const char*) = nullptr;
  void (*onConnectStatusChangeEvent)(std::uint64_t, int, unsigned int) = nullptr;
  void (*onPluginCommandEvent)(std::uint64_t, const char*, const char*) = nullptr;
  void (*onTalkStatusChangeEvent)(std::uint64_t, int, int, ClientId) = nullptr;
  void (*onFMODChannelCreatedEvent)(std::uint64_t, ClientId, FMOD_CHANNEL*) = nullptr;
};

class PluginHost {
 public:
  // The program's name prefixes every line it writes to standard error.
  explicit PluginHost(std::string program) : program_(std::move(program)) {}
  ~PluginHost() { unload(); }
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads the engine from engineFolder (unless it is empty: a voice client
  // without engine) and creates its system, then the plugin; false after
  // one line on standard error saying why.
  bool load(const std::string& engineFolder, const std::string& pluginPath);
  // The plugin, then the engine; nothing of either is called afterwards.
  void unload();

  const PluginEntries& plugin() const { return entries_; }
  FMOD_SYSTEM* audioSystem() const { return audioSystem_; }
  const std::string& enginePath() const { return enginePath_; }
  // An exported function of the engine module, or null after a line on
  // standard error.
  template <typename Function>
  Function engineEntry(const char* name) const {
    return reinterpret_cast<Function>(symbol(engine_, name));
  }

 private:
  void* symbol(const platform::DynamicLibrary& library, const char* name) const;

  std::string program_;
  std::string enginePath_;
  platform::DynamicLibrary engine_;
  platform::DynamicLibrary library_;
  FMOD_SYSTEM* audioSystem_ = nullptr;
  PluginEntries entries_;
};

}  // namespace vesk::tools
