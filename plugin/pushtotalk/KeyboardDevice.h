#pragma once

// The system keyboard as the keyboard reader reads it: the state of all 256
// keys, indexed by DirectInput key code (the PC keyboard's scan codes that
// DirectInput names DIK_...), with bit 7 set for a key that is down. Both
// backends see the keys whichever window has the focus: the Windows one
// reads DirectInput 8 in background, non-exclusive mode, the POSIX one the
// key map of the X server in $DISPLAY. Where the system announces key
// changes (a DirectInput event, XInput 2 raw key events) the reader waits
// for them; otherwise it polls. A device is used by one thread at a time;
// the thread that hands it over waits for the next one to finish. Only
// interrupt() may be called from another thread.

#include <chrono>
#include <memory>

#include "plugin/pushtotalk/KeyStates.h"

namespace vesk {

class KeyboardDevice {
 public:
  static constexpr std::chrono::milliseconds kNoWaitLimit = std::chrono::milliseconds::max();

  // Releases the device.
  virtual ~KeyboardDevice() = default;
  // Reads the state of every key into keys. False when the read failed
  // (the system took the keyboard away: another desktop, the lock screen);
  // keys then holds nothing usable, and reads fail until reacquire()
  // succeeds.
  virtual bool read(KeySnapshot& keys) = 0;
  // Asks the system for the keyboard again after a failed read. False
  // while the system refuses it.
  virtual bool reacquire() { return true; }

  // True when waitForChange waits for the system's key events; false for a
  // device that has to be polled.
  virtual bool announcesChanges() const { return false; }
  // Returns once a key may have changed since the last read, once limit
  // has passed (kNoWaitLimit: never), or once interrupt() was called (at
  // once, if it was called before).
  virtual void waitForChange(std::chrono::milliseconds limit) { (void)limit; }
  // Ends the wait for good. Any thread.
  virtual void interrupt() {}
};

// Sets up the system keyboard for reading in the background. Null when that
// fails: the failed step's line is then logged once, and whatever was set
// up before it is released. A keyboard without key events is still opened,
// for polling, with one log line that says so.
std::unique_ptr<KeyboardDevice> openSystemKeyboard();

}  // namespace vesk
