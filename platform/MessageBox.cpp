/*
 * Sends each message box to the hook when one is set, else to the backend's system box; the hook
 * sits in an atomic read on every call.
 */
#include "platform/MessageBox.h"

#include <atomic>

namespace vesk::platform {

namespace {
std::atomic<MessageBoxHook> gHook{nullptr};
}

void setMessageBoxHook(MessageBoxHook hook) { gHook.store(hook); }

void showMessageBox(const char* text, const char* title, unsigned style) {
  if (MessageBoxHook hook = gHook.load()) {
    hook(text, title, style);
    return;
  }
  showSystemMessageBox(text, title, style);
}

}  // namespace vesk::platform
