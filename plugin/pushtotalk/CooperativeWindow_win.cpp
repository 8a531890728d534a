/*
 * Picks DirectInput's cooperative window by walking the top-level windows, topmost first. The
 * process's own windows are sorted into visible unowned, hidden unowned and owned, and the walk
 * stops at the first visible unowned one.
 */
#include "plugin/pushtotalk/CooperativeWindow_win.h"

namespace vesk {

namespace {

struct OwnWindows {
  DWORD process;
  HWND visibleMain = nullptr;
  HWND hiddenMain = nullptr;
  HWND owned = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto* own = reinterpret_cast<OwnWindows*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Windows of other processes are skipped and the walk goes on.
  if (process != own->process) return TRUE;
  if (GetWindow(window, GW_OWNER)) {
    if (!own->owned) own->owned = window;
    return TRUE;
  }
  if (!IsWindowVisible(window)) {
    if (!own->hiddenMain) own->hiddenMain = window;
    return TRUE;
  }
  own->visibleMain = window;
  return FALSE;
}

}  // namespace

HWND cooperativeWindow() {
  OwnWindows own{GetCurrentProcessId()};
  EnumWindows(&considerWindow, reinterpret_cast<LPARAM>(&own));
  if (own.visibleMain) return own.visibleMain;
  if (own.hiddenMain) return own.hiddenMain;
  if (own.owned) return own.owned;
  return GetForegroundWindow();
}

}  // namespace vesk
