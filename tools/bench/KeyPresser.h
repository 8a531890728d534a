#pragma once

// Presses and releases one key on the system, as a user would: through
// XTEST on the X server in $DISPLAY, or through SendInput on Windows. The
// key is F12 (DirectInput key code 0x58). One thread at a time.

#include <cstdint>
#include <memory>

namespace vesk::tools {

constexpr std::uint8_t kPressedKey = 0x58;  // F12, as DirectInput numbers it

class KeyPresser {
 public:
  virtual ~KeyPresser() = default;
  // False when the system did not take the key event.
  virtual bool press(bool down) = 0;
};

// Null when keys cannot be pressed here (no X server or no XTEST).
std::unique_ptr<KeyPresser> openKeyPresser();

// This program's module handle, which DirectInput wants of a program that
// reads the keyboard; null where there is none.
void* programModule();

}  // namespace vesk::tools
