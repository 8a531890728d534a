#pragma once

namespace vesk {

// The plugin library's own module handle, for loading its resources and for
// DirectInput. Set once by the library's load hook, before anything else of
// the plugin runs; null in programs that link the plugin's code directly.
void setModuleHandle(void* module);
void* moduleHandle();

}  // namespace vesk
