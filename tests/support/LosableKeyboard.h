#pragma once

// The system keyboard as the tests take it away, the way a lock screen, a
// UAC prompt or Ctrl+Alt+Del do: on Windows the real DirectInput reader
// with the DirectInput stand-in around Wine's device; elsewhere the fake
// keyboard, since the X11 reader never loses its keyboard (Xlib ends the
// process instead). Controls: any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk::test {

class LosableKeyboard {
 public:
  virtual ~LosableKeyboard() = default;
  // The device to read, once per object; null when it cannot be opened.
  virtual std::unique_ptr<KeyboardDevice> open() = 0;
  // Holds exactly these keys, announced as a change.
  virtual void hold(const std::vector<std::uint8_t>& keys) = 0;
  // Takes the keyboard away, announced.
  virtual void takeAway() = 0;
  // Refuses the next count attempts to get the keyboard back.
  virtual void refuseAcquire(int count) = 0;
  // Ends the reader's wait without a change.
  virtual void wake() = 0;
  // Attempts to get the keyboard so far, refused ones included.
  virtual int acquireCalls() const = 0;

  // Takes the keyboard away as a lock screen does: every attempt to get it
  // back is refused until giveBack, however many wakes come meanwhile
  // (under Wine a second wake follows the loss at times).
  void takeAwayUntilGivenBack() {
    refuseAcquire(kRefusedUntilGivenBack);
    takeAway();
  }
  void giveBack() {
    refuseAcquire(0);
    wake();
  }

 private:
  static constexpr int kRefusedUntilGivenBack = 1 << 30;
};

std::unique_ptr<LosableKeyboard> makeLosableKeyboard();

}  // namespace vesk::test
