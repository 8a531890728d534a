#pragma once

#include <cstdint>

namespace vesk {

// The state of single keys, by DirectInput key code: bit 7 (0x80) set while
// the key is down. The keyboard reader's snapshot is one.
class KeyStates {
 public:
  virtual std::uint8_t keyState(std::uint8_t key) const = 0;

 protected:
  ~KeyStates() = default;
};

}  // namespace vesk
