#pragma once

// Presses and releases keys on the system, as a user would: through XTEST
// on an X server, or through SendInput on Windows. Keys are named by their
// DirectInput key codes; the bench presses F12 (0x58). One thread at a time.

#include <cstdint>
#include <memory>

namespace vesk::tools {

constexpr std::uint8_t kPressedKey = 0x58;  // F12, as DirectInput numbers it

class KeyPresser {
 public:
  virtual ~KeyPresser() = default;
  // False when the system did not take the key event.
  virtual bool pressKey(std::uint8_t key, bool down) = 0;
  bool press(bool down) { return pressKey(kPressedKey, down); }
};

// Null when keys cannot be pressed here (no X server or no XTEST). display
// names the X server; null means the one in $DISPLAY. Windows has one.
std::unique_ptr<KeyPresser> openKeyPresser(const char* display = nullptr);

// This program's module handle, which DirectInput wants of a program that
// reads the keyboard; null where there is none.
void* programModule();

}  // namespace vesk::tools
