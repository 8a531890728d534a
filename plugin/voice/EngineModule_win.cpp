/*
 * The constructor takes the engine DLL already loaded in the process, else loads it by name, and
 * entryPoint resolves names in that module, falling back to the decorated __stdcall name on 32-bit
 * builds.
 */
#include <windows.h>

#include <cstdio>

#include "plugin/voice/EngineModule.h"

namespace vesk {

namespace {
HMODULE toModule(void* module) { return reinterpret_cast<HMODULE>(module); }
}  // namespace

EngineModule::EngineModule() {
  HMODULE module = GetModuleHandleA(fileName());
  if (!module) module = LoadLibraryA(fileName());
  module_ = reinterpret_cast<void*>(module);
  found_ = module_ != nullptr;
}

// The pointer size picks the DLL: 4 bytes gives fmodex.dll, 8 gives fmodex64.dll.
const char* EngineModule::fileName() const { return sizeof(void*) == 4 ? "fmodex.dll" : "fmodex64.dll"; }

void* EngineModule::entryPoint(const char* name, int argumentBytes) {
  if (!module_) return nullptr;
  FARPROC address = GetProcAddress(toModule(module_), name);
  // Some 32-bit builds export the __stdcall entry points decorated only.
  if (!address && sizeof(void*) == 4) {
    char decorated[128];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", name, argumentBytes);
    address = GetProcAddress(toModule(module_), decorated);
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace vesk
