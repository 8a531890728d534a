#pragma once

// The Linux system keyboard with the XInput 2 client library of the given
// file name: openSystemKeyboard passes the system's, tests one that does not
// exist to see the reader without key events.

#include <memory>

#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

std::unique_ptr<KeyboardDevice> openX11Keyboard(const char* xinputLibrary);

}  // namespace vesk
