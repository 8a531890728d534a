#pragma once

namespace vesk::platform {

// Message box styles used by the plugin (the values are the Windows ones).
constexpr unsigned kBoxOk = 0x0;
constexpr unsigned kBoxStopIcon = 0x10;
constexpr unsigned kBoxSystemModal = 0x1000;

// Shows a message box without owner and returns when the user closes it.
// On Windows this is MessageBoxA; elsewhere the title and text go to
// standard error. Blocks only the calling thread.
void showMessageBox(const char* text, const char* title, unsigned style);

// Tests observe message boxes through a hook instead of showing them.
// A null hook restores the system box. Not for concurrent use with
// showMessageBox: set it before the code under test runs.
using MessageBoxHook = void (*)(const char* text, const char* title, unsigned style);
void setMessageBoxHook(MessageBoxHook hook);

// The backend's box; showMessageBox calls it when no hook is set.
void showSystemMessageBox(const char* text, const char* title, unsigned style);

}  // namespace vesk::platform
