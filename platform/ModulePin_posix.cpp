#include <dlfcn.h>

#include "platform/ModulePin.h"

namespace vesk::platform {

// Opening the module again without loading it, with RTLD_NODELETE, marks
// the loaded one never to be unmapped; the extra reference goes again.
bool pinModule(void* moduleHandle) {
  Dl_info info{};
  if (!moduleHandle || dladdr(moduleHandle, &info) == 0 || !info.dli_fname) return false;
  void* again = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (!again) return false;
  dlclose(again);
  return true;
}

}  // namespace vesk::platform
