/*
 * Presses keys on Windows with SendInput, sending scan codes so that the DirectInput key code is
 * used as it stands. programModule gives this program's own module handle.
 */
#include <windows.h>

#include "standins/keyboard/KeyPresser.h"

namespace vesk::tools {

namespace {

class InputPresser final : public KeyPresser {
 public:
  bool pressKey(std::uint8_t key, bool down) override {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = key;  // the scan code is the DirectInput key code
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (down ? 0 : KEYEVENTF_KEYUP);
    // Succeeds only when SendInput reports that the one event was inserted.
    return SendInput(1, &input, sizeof input) == 1;
  }
};

}  // namespace

std::unique_ptr<KeyPresser> openKeyPresser(const char*) { return std::make_unique<InputPresser>(); }

void* programModule() { return GetModuleHandleW(nullptr); }

}  // namespace vesk::tools
