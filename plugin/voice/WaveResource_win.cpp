#include <windows.h>

#include "plugin/core/ModuleHandle.h"
#include "plugin/voice/WaveResource.h"

namespace vesk {

WaveResource findWaveResource(int id) {
  // A null module handle is the program itself, as in the unit tests.
  HMODULE module = reinterpret_cast<HMODULE>(moduleHandle());
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "WAVE");
  if (!resource) return {nullptr, 0};
  HGLOBAL loaded = LoadResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {nullptr, 0};
  return {static_cast<const char*>(bytes), static_cast<unsigned>(SizeofResource(module, resource))};
}

}  // namespace vesk
