#include "plugin/pushtotalk/KeyboardManager.h"

#include <system_error>
#include <utility>

#include "plugin/core/LogFile.h"

namespace vesk {

namespace {
std::atomic<KeyboardManager*> gKeyboardManager{nullptr};
}  // namespace

KeyboardManager::KeyboardManager() : KeyboardManager(openSystemKeyboard()) {}

KeyboardManager::KeyboardManager(std::unique_ptr<KeyboardDevice> device) : device_(std::move(device)) {
  if (!device_) return;
  try {
    pollThread_ = std::thread([this] { pollLoop(); });
  } catch (const std::system_error& error) {
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
    device_.reset();
  }
}

KeyboardManager::~KeyboardManager() {
  stopRequested_.request();
  if (pollThread_.joinable()) pollThread_.join();
}

void KeyboardManager::pollLoop() {
  KeySnapshot keys{};
  while (!stopRequested_.requested()) {
    // A failed read leaves the previous snapshot in place.
    if (device_->read(keys)) {
      for (std::size_t key = 0; key < kKeyCount; ++key) keyStates_[key].store(keys[key], std::memory_order_relaxed);
    }
    stopRequested_.waitFor(kKeyboardPollPeriod);
  }
}

void setKeyboardManager(KeyboardManager* manager) { gKeyboardManager.store(manager); }

KeyboardManager* keyboardManager() { return gKeyboardManager.load(); }

}  // namespace vesk
