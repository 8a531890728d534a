/*
 * The constructor starts a reading thread that runs pollLoop. pollLoop alternates readKeys with a
 * wait: a timed wait on the stop signal for a polled device, or the device's own waitForChange for
 * one that announces changes. readKeys tracks whether the keyboard is lost. publish copies each
 * snapshot into the atomic bytes and tells the listener, under listenerLock_, only when some byte
 * differed. The destructor requests the stop and interrupts the device before joining.
 */
#include "plugin/pushtotalk/KeyboardManager.h"

#include <system_error>
#include <utility>

#include "plugin/core/LogFile.h"

namespace vesk {

namespace {
std::atomic<KeyboardManager*> gKeyboardManager{nullptr};
}  // namespace

KeyboardManager::KeyboardManager() : KeyboardManager(openSystemKeyboard()) {}

KeyboardManager::KeyboardManager(std::unique_ptr<KeyboardDevice> device, std::chrono::milliseconds retryPeriod)
    : device_(std::move(device)), retryPeriod_(retryPeriod) {
  if (!device_) return;
  try {
    pollThread_ = std::thread([this] { pollLoop(); });
  } catch (const std::system_error& error) {
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
    // Without a thread the reader is inert: the destructor then skips interrupt and join.
    device_.reset();
  }
}

KeyboardManager::~KeyboardManager() {
  stopRequested_.request();
  // A device that announces changes may be waiting with no limit; only interrupt wakes it, so join
  // would otherwise hang.
  if (device_) device_->interrupt();
  if (pollThread_.joinable()) pollThread_.join();
}

bool KeyboardManager::setChangeListener(KeyChangeListener* listener) {
  std::lock_guard<std::mutex> guard(listenerLock_);
  listener_ = listener;
  return true;
}

void KeyboardManager::pollLoop() {
  const bool announced = device_->announcesChanges();
  bool lost = false;
  KeySnapshot keys{};
  while (!stopRequested_.requested()) {
    lost = readKeys(lost, keys);
    if (!announced) {
      stopRequested_.waitFor(kKeyboardPollPeriod);  // each poll also retries a lost keyboard
    } else {
      // A lost device announces nothing, so the wait is capped at retryPeriod_ to retry reacquire.
      device_->waitForChange(lost ? retryPeriod_ : KeyboardDevice::kNoWaitLimit);
    }
  }
}

bool KeyboardManager::readKeys(bool lost, KeySnapshot& keys) {
  // A refused reacquire keeps the keyboard lost and publishes nothing, so the all-zero snapshot
  // from the loss stays.
  if (lost && !device_->reacquire()) return true;
  if (!device_->read(keys)) {
    // A read that fails again after a granted reacquire is the same loss: no second log line.
    if (lost) return true;
    log("%s", kKeyboardLostLine);
    publish(KeySnapshot{});  // a key released while the keyboard is away would stay down
    return true;
  }
  if (lost) log("%s", kKeyboardBackLine);
  publish(keys);
  return false;
}

void KeyboardManager::publish(const KeySnapshot& keys) {
  bool changed = false;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    // Only bytes that differ are stored, and an unchanged read never reaches the listener.
    if (keyStates_[key].load(std::memory_order_relaxed) == keys[key]) continue;
    keyStates_[key].store(keys[key], std::memory_order_relaxed);
    changed = true;
  }
  if (!changed) return;
  std::lock_guard<std::mutex> guard(listenerLock_);
  if (listener_) listener_->keysChanged(keys);
}

void setKeyboardManager(KeyboardManager* manager) { gKeyboardManager.store(manager); }

KeyboardManager* keyboardManager() { return gKeyboardManager.load(); }

}  // namespace vesk
