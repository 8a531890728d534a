#pragma once

// The system keyboard as the keyboard reader polls it: the state of all 256
// keys, indexed by DirectInput key code (the PC keyboard's scan codes that
// DirectInput names DIK_...), with bit 7 set for a key that is down. Both
// backends see the keys whichever window has the focus: the Windows one
// reads DirectInput 8 in background, non-exclusive mode, the POSIX one the
// key map of the X server in $DISPLAY. A device is used by one thread at a
// time; the thread that hands it over waits for the next one to finish.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk {

constexpr std::size_t kKeyCount = 256;
constexpr std::uint8_t kKeyDown = 0x80;
using KeySnapshot = std::array<std::uint8_t, kKeyCount>;

class KeyboardDevice {
 public:
  // Releases the device.
  virtual ~KeyboardDevice() = default;
  // Reads the state of every key into keys. False when the read failed;
  // keys then holds nothing usable.
  virtual bool read(KeySnapshot& keys) = 0;
};

// Sets up the system keyboard for reading in the background. Null when that
// fails: the failed step's line is then logged once, and whatever was set
// up before it is released.
std::unique_ptr<KeyboardDevice> openSystemKeyboard();

}  // namespace vesk
