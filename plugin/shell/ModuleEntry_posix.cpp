#include <dlfcn.h>

#include "plugin/shell/ModuleEvents.h"

namespace {

// The shared object's own load address stands in for a module handle.
void* ownModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownModuleBase), &info) == 0) return nullptr;
  return info.dli_fbase;
}

__attribute__((constructor)) void onLoad() { vesk::onProcessAttach(ownModuleBase()); }
__attribute__((destructor)) void onUnload() { vesk::onProcessDetach(); }

}  // namespace
