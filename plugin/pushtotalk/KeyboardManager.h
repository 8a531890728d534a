#pragma once

// The keyboard reader: a thread of its own copies the keyboard's state into
// a snapshot whenever the keyboard announces a change, or every 100 ms from
// a keyboard that cannot, and tells the change listener (the push-to-talk
// manager) of every snapshot that differs from the one before. Readers take
// single keys from the snapshot, an array of atomic bytes stored and loaded
// relaxed: each byte is one complete key state and no reader needs two
// bytes to agree, so no lock is taken. Created and destroyed by the
// plugin's start-up and shut-down; it must outlive every thread that reads
// it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/StopSignal.h"
#include "plugin/pushtotalk/KeyStates.h"
#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

// How often a keyboard that does not announce its changes is read.
constexpr std::chrono::milliseconds kKeyboardPollPeriod{100};

class KeyboardManager final : public KeyStates {
 public:
  // Reads the system keyboard.
  KeyboardManager();
  // Reads the given device and starts the reading thread. Without a device
  // (it could not be set up) the reader is inert: no thread, every key up.
  explicit KeyboardManager(std::unique_ptr<KeyboardDevice> device);
  // Wakes the reading thread and waits for it (a read under way finishes
  // first), then releases the device.
  ~KeyboardManager();
  KeyboardManager(const KeyboardManager&) = delete;
  KeyboardManager& operator=(const KeyboardManager&) = delete;

  // The snapshot byte of a key code: bit 7 (kKeyDown) set when the key was
  // down at the last read, all zero before the first. Any thread.
  std::uint8_t keyState(std::uint8_t key) const override { return keyStates_[key].load(std::memory_order_relaxed); }

  // The listener hears of each change from the reading thread. Any thread.
  bool setChangeListener(KeyChangeListener* listener) override;

  // False when the reader is inert.
  bool isRunning() const { return pollThread_.joinable(); }

 private:
  void pollLoop();
  void publish(const KeySnapshot& keys);

  std::array<std::atomic<std::uint8_t>, kKeyCount> keyStates_{};
  std::unique_ptr<KeyboardDevice> device_;  // used only by the reading thread while it runs
  std::mutex listenerLock_;                 // held while the listener is told; innermost but for its own locks
  KeyChangeListener* listener_ = nullptr;   // guarded by listenerLock_
  platform::StopSignal stopRequested_;
  std::thread pollThread_;  // last: starts once everything above exists
};

// The process-wide keyboard reader, set by ts3plugin_init and cleared by
// ts3plugin_shutdown before it is destroyed; null outside that time.
void setKeyboardManager(KeyboardManager* manager);
KeyboardManager* keyboardManager();

}  // namespace vesk
