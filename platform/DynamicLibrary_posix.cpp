#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace vesk::platform {

// Closes any library already held, then loads with RTLD_NOW, so an unresolved symbol makes open
// fail instead of failing in a later call.
bool DynamicLibrary::open(const std::string& path, Symbols symbols) {
  close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | (symbols == Symbols::Global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!handle_) error_ = dlerror();
  return handle_ != nullptr;
}

void DynamicLibrary::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace vesk::platform
