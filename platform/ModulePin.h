#pragma once

namespace vesk::platform {

// Keeps the loaded module (a module handle as the load hook got it: the
// shared object's load address, or the DLL's HMODULE) mapped until the
// process ends, whatever unloads it: for a module that has handed its code
// to another that outlives it. False when the system refused.
bool pinModule(void* moduleHandle);

}  // namespace vesk::platform
