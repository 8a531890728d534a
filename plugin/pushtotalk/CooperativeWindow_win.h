#pragma once

// The window that DirectInput's keyboard is bound to. DirectInput wants a
// top-level window of the calling process; the foreground window belongs to
// another program whenever the voice client is not in front (started
// minimised, or the user in the game), and DirectInput then refuses it.

#include <windows.h>

namespace vesk {

// The first visible top-level window of this process; else its first
// top-level window of any kind; the foreground window only when the process
// has none.
HWND cooperativeWindow();

}  // namespace vesk
