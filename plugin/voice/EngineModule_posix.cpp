#include <dlfcn.h>

#include "plugin/voice/EngineModule.h"

namespace vesk {

EngineModule::EngineModule() = default;

const char* EngineModule::fileName() const { return "libfmodex64.so"; }

// The voice client links its engine into the process: its entry points are
// global symbols. Only when one is not is the module loaded by name.
void* EngineModule::entryPoint(const char* name, int /*argumentBytes*/) {
  if (void* global = dlsym(RTLD_DEFAULT, name)) {
    found_ = true;
    return global;
  }
  if (!triedLoading_) {
    module_ = dlopen(fileName(), RTLD_NOW);
    triedLoading_ = true;
    found_ = found_ || module_ != nullptr;
  }
  return module_ ? dlsym(module_, name) : nullptr;
}

}  // namespace vesk
