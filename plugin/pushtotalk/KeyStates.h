#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

constexpr std::size_t kKeyCount = 256;
constexpr std::uint8_t kKeyDown = 0x80;
// The state of every key, by DirectInput key code.
using KeySnapshot = std::array<std::uint8_t, kKeyCount>;

// Told of each change of a key snapshot, with the new snapshot, on the
// thread that made the change. Keeps the call short: the keyboard reader
// waits for it.
class KeyChangeListener {
 public:
  virtual void keysChanged(const KeySnapshot& keys) = 0;

 protected:
  ~KeyChangeListener() = default;
};

// The state of single keys, by DirectInput key code: bit 7 (0x80) set while
// the key is down. The keyboard reader's snapshot is one.
class KeyStates {
 public:
  virtual std::uint8_t keyState(std::uint8_t key) const = 0;

  // Tells listener of every later change until it is replaced (null: no
  // one); once this returns, the previous listener is not called any more.
  // False when these key states cannot tell their changes: whoever reads
  // them must then look again on its own.
  virtual bool setChangeListener(KeyChangeListener* listener) {
    (void)listener;
    return false;
  }

 protected:
  ~KeyStates() = default;
};

}  // namespace vesk
