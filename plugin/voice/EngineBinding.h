#pragma once

// The bound entry point table, shared by the handle classes and the binder.

#include "plugin/voice/AudioEngine.h"

namespace vesk {

// The bound table, or null. Any thread.
const EngineApi* engineApi();
// Makes the table the bound one; it must live as long as the process.
void publishEngineApi(const EngineApi* api);

}  // namespace vesk
