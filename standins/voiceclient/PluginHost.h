#pragma once

// The voice client's way of loading a plugin, shared by the host simulators:
// first the audio engine (the simulated one, engine/libfmodex64.so or
// engine\fmodex64.dll beside the program, its symbols global so that the
// plugin binds them by itself), then the plugin and its entry points, those
// of API 8 or those of API 26 (today's client, which has no engine to hand
// over). Unloads in the opposite order. One thread uses it.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/DynamicLibrary.h"
#include "bindings/api26/HostFunctionTable26.h"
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

// The same for an API 26 module: the sender of a command comes with it, and
// each speaker's voice frames come instead of the engine's channels.
struct PluginEntries26 {
  const char* (*name)() = nullptr;
  const char* (*version)() = nullptr;
  int (*apiVersion)() = nullptr;
  const char* (*author)() = nullptr;
  const char* (*description)() = nullptr;
  void (*setFunctionPointers)(const HostFunctionTable26) = nullptr;
  int (*init)() = nullptr;
  void (*shutdown)() = nullptr;
  void (*registerPluginID)(const char*) = nullptr;
  void (*onConnectStatusChangeEvent)(std::uint64_t, int, unsigned int) = nullptr;
  void (*onPluginCommandEvent)(std::uint64_t, const char*, const char*, ClientId, const char*, const char*) = nullptr;
  void (*onTalkStatusChangeEvent)(std::uint64_t, int, int, ClientId) = nullptr;
  void (*onEditPlaybackVoiceDataEvent)(std::uint64_t, ClientId, short*, int, int) = nullptr;
  void (*onEditPostProcessVoiceDataEvent)(std::uint64_t, ClientId, short*, int, int, const unsigned int*,
                                          unsigned int*) = nullptr;
};

class PluginHost {
 public:
  // The program's name prefixes every line it writes to standard error.
  explicit PluginHost(std::string program) : program_(std::move(program)) {}
  ~PluginHost() { unload(); }
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads the engine from engineFolder (unless it is empty: a voice client
  // without engine) and creates its system, then the plugin with the entry
  // points of API 8; false after one line on standard error saying why.
  bool load(const std::string& engineFolder, const std::string& pluginPath);
  // Loads a plugin with the entry points of API 26, without engine.
  bool load26(const std::string& pluginPath);
  // The plugin, then the engine; nothing of either is called afterwards.
  void unload();

  const PluginEntries& plugin() const { return entries_; }
  const PluginEntries26& plugin26() const { return entries26_; }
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
  bool openPlugin(const std::string& pluginPath);
  // The entry points both interfaces have, under the same names.
  template <typename Entries>
  bool bindShared(Entries& entries) const;
  // Every missing entry point gets its line; false for any.
  template <typename Function>
  bool bindEntry(Function& function, const char* name) const {
    function = reinterpret_cast<Function>(symbol(library_, name));
    return function != nullptr;
  }

  std::string program_;
  std::string enginePath_;
  platform::DynamicLibrary engine_;
  platform::DynamicLibrary library_;
  FMOD_SYSTEM* audioSystem_ = nullptr;
  PluginEntries entries_;
  PluginEntries26 entries26_;
};

}  // namespace vesk::tools
