#pragma once

// The keyboard reader: a polling thread copies the keyboard's state into a
// snapshot every 100 ms, and the push-to-talk thread reads single keys from
// it every millisecond. The snapshot is an array of atomic bytes, stored and
// loaded relaxed: each byte is one complete key state and no reader needs
// two bytes to agree, so no lock is taken. Created and destroyed by the
// plugin's start-up and shut-down; it must outlive every thread that reads
// it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/StopSignal.h"
#include "plugin/pushtotalk/KeyStates.h"
#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

constexpr std::chrono::milliseconds kKeyboardPollPeriod{100};

class KeyboardManager final : public KeyStates {
 public:
  // Reads the system keyboard.
  KeyboardManager();
  // Reads the given device and starts the polling thread. Without a device
  // (it could not be set up) the reader is inert: no thread, every key up.
  explicit KeyboardManager(std::unique_ptr<KeyboardDevice> device);
  // Wakes the polling thread and waits for it (a read under way finishes
  // first), then releases the device.
  ~KeyboardManager();
  KeyboardManager(const KeyboardManager&) = delete;
  KeyboardManager& operator=(const KeyboardManager&) = delete;

  // The snapshot byte of a key code: bit 7 (kKeyDown) set when the key was
  // down at the last read, all zero before the first. Any thread.
  std::uint8_t keyState(std::uint8_t key) const override { return keyStates_[key].load(std::memory_order_relaxed); }

  // False when the reader is inert.
  bool isRunning() const { return pollThread_.joinable(); }

 private:
  void pollLoop();

  std::array<std::atomic<std::uint8_t>, kKeyCount> keyStates_{};
  std::unique_ptr<KeyboardDevice> device_;  // used only by the polling thread while it runs
  platform::StopSignal stopRequested_;
  std::thread pollThread_;  // last: starts once everything above exists
};

// The process-wide keyboard reader, set by ts3plugin_init and cleared by
// ts3plugin_shutdown before it is destroyed; null outside that time.
void setKeyboardManager(KeyboardManager* manager);
KeyboardManager* keyboardManager();

}  // namespace vesk
