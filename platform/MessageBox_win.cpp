/*
 * Shows the box with no owner window, ignoring which button closed it.
 */
#include <windows.h>

#include "platform/MessageBox.h"

namespace vesk::platform {

void showSystemMessageBox(const char* text, const char* title, unsigned style) {
  MessageBoxA(nullptr, text, title, style);
}

}  // namespace vesk::platform
