#pragma once

namespace vesk {

// Called by the platform's library load and unload hooks (DllMain on
// Windows, constructor and destructor functions elsewhere).
void onProcessAttach(void* moduleHandle);
void onProcessDetach();

}  // namespace vesk
