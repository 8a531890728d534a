#pragma once

// The X server's key codes in DirectInput's numbering, so that the game's key
// codes mean the same keys on Linux. Xorg and Xvfb number keys as the Linux
// input layer does, plus 8; for the main block of a PC keyboard the Linux
// number is the scan code that DirectInput uses, the rest comes from a table.

#include <cstdint>

#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

constexpr std::size_t kX11KeymapBytes = 32;  // XQueryKeymap: one bit per key code 0..255

// The DirectInput key code of an X key code, 0 for a key that DirectInput
// does not name.
std::uint8_t directInputKeyOfX11KeyCode(unsigned keyCode);

// Turns XQueryKeymap's bit map (bit keyCode % 8 of byte keyCode / 8 set for
// a key that is down) into a snapshot.
void snapshotFromX11Keymap(const char (&keymap)[kX11KeymapBytes], KeySnapshot& keys);

}  // namespace vesk
