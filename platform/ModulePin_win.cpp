/*
 * Pins the module holding the given address, so no later unload unmaps it; false on null or
 * refusal.
 */
#include <windows.h>

#include "platform/ModulePin.h"

namespace vesk::platform {

bool pinModule(void* moduleHandle) {
  HMODULE pinned = nullptr;
  return moduleHandle &&
         GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCWSTR>(moduleHandle), &pinned) != 0;
}

}  // namespace vesk::platform
