#pragma once

namespace vesk {

// Called by the platform's library load and unload hooks (DllMain on
// Windows, constructor and destructor functions elsewhere).
void onProcessAttach(void* moduleHandle);
void onProcessDetach();

// The plugin library's own module handle, for loading its resources.
void* moduleHandle();

}  // namespace vesk
