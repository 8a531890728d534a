#include "plugin/pushtotalk/CooperativeWindow_win.h"

namespace vesk {

namespace {

struct OwnWindows {
  DWORD process;
  HWND firstVisible = nullptr;
  HWND first = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto* own = reinterpret_cast<OwnWindows*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != own->process) return TRUE;
  if (!own->first) own->first = window;
  if (IsWindowVisible(window)) {
    own->firstVisible = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND cooperativeWindow() {
  OwnWindows own{GetCurrentProcessId()};
  EnumWindows(&considerWindow, reinterpret_cast<LPARAM>(&own));
  if (own.firstVisible) return own.firstVisible;
  if (own.first) return own.first;
  return GetForegroundWindow();
}

}  // namespace vesk
