#include <windows.h>

#include "platform/DynamicLibrary.h"

namespace vesk::platform {

// Closes any library already held and ignores Symbols. On failure, the error text names the path
// and GetLastError's code.
bool DynamicLibrary::open(const std::string& path, Symbols /*symbols*/) {
  close();
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_) error_ = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
  return handle_ != nullptr;
}

// Resetting the handle lets close run again, as the destructor does, without freeing the library
// twice.
void DynamicLibrary::close() {
  if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace vesk::platform
