/*
 * Hands the Windows loader's process attach and detach to the plugin's hooks; other reasons are
 * ignored.
 */
#include <windows.h>

#include "plugin/shell/ModuleEvents.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) vesk::onProcessAttach(instance);
  if (reason == DLL_PROCESS_DETACH) vesk::onProcessDetach();
  return TRUE;
}
