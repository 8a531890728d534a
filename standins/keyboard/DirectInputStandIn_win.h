#pragma once

// Windows' DirectInput keyboard device as the system treats it when it
// takes the keyboard away, which the real one (Wine's here) cannot be made
// to do on demand. The stand-in wraps a real device and forwards every
// call to it; the test controlling it can take the keyboard away as a lock
// screen, a UAC prompt or Ctrl+Alt+Del do (the device is unacquired, its
// event set, the next call says DIERR_INPUTLOST and later ones
// DIERR_NOTACQUIRED), have Acquire refused a number of times
// (DIERR_OTHERAPPHASPRIO, as while another desktop has the input), hold
// keys (seen in every successful state read) and set the device's event.
// The controls may be used from any thread while the device is in use.

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::tools {

class DirectInputStandIn {
 public:
  DirectInputStandIn();
  ~DirectInputStandIn();
  DirectInputStandIn(const DirectInputStandIn&) = delete;
  DirectInputStandIn& operator=(const DirectInputStandIn&) = delete;

  // Puts the stand-in around device, taking over its reference; returns the
  // stand-in device with one reference for the caller. Once per stand-in.
  IDirectInputDevice8W* wrap(IDirectInputDevice8W* device);

  // Holds exactly these keys (DirectInput key codes) and sets the event, as
  // a key change does.
  void hold(const std::vector<std::uint8_t>& keys);
  // Takes the keyboard away and sets the event.
  void takeAway();
  // Refuses the next count calls of Acquire.
  void refuseAcquire(int count);
  // Sets the event that the device's user handed over, as a spurious wake.
  void setEvent();
  // Calls of Acquire so far, refused ones included.
  int acquireCalls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::tools
