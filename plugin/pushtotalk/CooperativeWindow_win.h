#pragma once

// The window that DirectInput's keyboard is bound to. DirectInput wants a
// top-level window of the calling process that lives as long as the device;
// the foreground window belongs to another program whenever the voice
// client is not in front (started minimised, or the user in the game), and
// DirectInput then refuses it. A window with an owner is transient (the
// client's plugin dialog, where the plugin may be started, is owned by its
// main window) and may be destroyed while the device still uses it.

#include <windows.h>

namespace vesk {

// The process's main window: its first visible top-level window without an
// owner; else its first hidden one without an owner; else its first
// top-level window of any kind; the foreground window only when the process
// has none. First means topmost.
HWND cooperativeWindow();

}  // namespace vesk
