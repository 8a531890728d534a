#pragma once

// Where the audio engine's entry points come from in this process: the
// engine module the voice client has loaded, else the module loaded by its
// name (fmodex.dll, fmodex64.dll, libfmodex64.so). A module this class loads
// stays loaded for the life of the process, as the client's own does.

namespace vesk {

class EngineModule {
 public:
  EngineModule();
  EngineModule(const EngineModule&) = delete;
  EngineModule& operator=(const EngineModule&) = delete;

  // The engine module's file name on this platform, for log lines.
  const char* fileName() const;
  // The entry point by its plain name, else by the decorated name that
  // some 32-bit Windows builds export (argumentBytes is its @N). Null when
  // neither exists.
  void* entryPoint(const char* name, int argumentBytes);
  // Whether the module itself was found; on POSIX only known once an entry
  // point was asked for.
  bool found() const { return found_; }

 private:
  void* module_ = nullptr;
  bool triedLoading_ = false;
  bool found_ = false;
};

}  // namespace vesk
