#pragma once

// The keyboard reader: a thread of its own copies the keyboard's state into
// a snapshot whenever the keyboard announces a change, or every 100 ms from
// a keyboard that cannot, and tells the change listener (the push-to-talk
// manager) of every snapshot that differs from the one before. When a read
// fails (the system took the keyboard away) every key counts as released,
// so that no transmission stays open, and the reader asks for the keyboard
// again at each wake of the device and at least every retry period, with
// one log line when the keyboard is lost and one when it is back. Readers
// take single keys from the snapshot, an array of atomic bytes stored and
// loaded relaxed: each byte is one complete key state and no reader needs
// two bytes to agree, so no lock is taken. Created and destroyed by the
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
// How often a lost keyboard that announces its changes is asked for again:
// it announces nothing until it is back.
constexpr std::chrono::milliseconds kKeyboardRetryPeriod{500};

// The lines of a lost keyboard, each logged once per loss.
constexpr const char* kKeyboardLostLine =
    "The keyboard was taken away (lock screen, system prompt): push-to-talk keys count as released until it is back";
constexpr const char* kKeyboardBackLine = "The keyboard is back: push-to-talk keys work again";

class KeyboardManager final : public KeyStates {
 public:
  // Reads the system keyboard.
  KeyboardManager();
  // Reads the given device and starts the reading thread. Without a device
  // (it could not be set up) the reader is inert: no thread, every key up.
  // Tests shorten the retry period.
  explicit KeyboardManager(std::unique_ptr<KeyboardDevice> device,
                           std::chrono::milliseconds retryPeriod = kKeyboardRetryPeriod);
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
  // One read, or after a failed one an attempt to get the keyboard back;
  // true while the keyboard is lost.
  bool readKeys(bool lost, KeySnapshot& keys);
  void publish(const KeySnapshot& keys);

  std::array<std::atomic<std::uint8_t>, kKeyCount> keyStates_{};
  std::unique_ptr<KeyboardDevice> device_;  // used only by the reading thread while it runs
  const std::chrono::milliseconds retryPeriod_;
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
