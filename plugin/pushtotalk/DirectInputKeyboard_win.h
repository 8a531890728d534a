#pragma once

// The Windows system keyboard through DirectInput 8, with the device that
// DirectInput made handed through wrap first: openSystemKeyboard hands it
// through unchanged, tests put a stand-in around it that loses the keyboard
// on demand (the real one cannot be made to).

#include <functional>
#include <memory>

#include "plugin/pushtotalk/KeyboardDevice.h"

struct IDirectInputDevice8W;

namespace vesk {

// Takes the device's reference and returns the device to use, with one
// reference that the keyboard then owns.
using DirectInputDeviceWrap = std::function<IDirectInputDevice8W*(IDirectInputDevice8W* device)>;

std::unique_ptr<KeyboardDevice> openDirectInputKeyboard(const DirectInputDeviceWrap& wrap);

}  // namespace vesk
