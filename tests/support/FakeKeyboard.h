#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/pushtotalk/KeyboardDevice.h"
#include "tests/support/LosableKeyboard.h"

namespace vesk::test {

// A keyboard that announces its changes, driven by the test: a wait ends
// when the test changes the keys, takes the keyboard away or wakes the
// reader, on interrupt(), or once its limit has passed. While taken away
// every read fails until the reader gets the keyboard back, which the test
// may have refused a number of times. Controls: any thread.
class FakeKeyboard final : public LosableKeyboard {
 public:
  // The controls outlive the device.
  std::unique_ptr<KeyboardDevice> open() override { return std::make_unique<Device>(state_); }

  void hold(const std::vector<std::uint8_t>& keys) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->keys = {};
    for (std::uint8_t key : keys) state_->keys[key] = kKeyDown;
    announce();
  }
  void takeAway() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->lost = true;
    announce();
  }
  void refuseAcquire(int count) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->refusals = count;
  }
  void wake() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    announce();
  }
  // Waits until the reader waits again after the last announcement, by
  // when it has read it.
  bool settled() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(5),
                                    [this] { return state_->waiting && !state_->announced; });
  }
  int reads() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->reads;
  }
  int acquireCalls() const override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->acquireCalls;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    KeySnapshot keys{};
    bool announced = false;
    bool interrupted = false;
    bool waiting = false;
    bool lost = false;
    int refusals = 0;
    int reads = 0;
    int acquireCalls = 0;
  };

  class Device final : public KeyboardDevice {
   public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool read(KeySnapshot& keys) override {
      std::lock_guard<std::mutex> guard(state_->mutex);
      ++state_->reads;
      keys = state_->keys;  // a failed read may scribble over the buffer
      return !state_->lost;
    }
    bool reacquire() override {
      std::lock_guard<std::mutex> guard(state_->mutex);
      ++state_->acquireCalls;
      if (state_->refusals > 0) {
        --state_->refusals;
        return false;
      }
      state_->lost = false;
      return true;
    }
    bool announcesChanges() const override { return true; }
    void waitForChange(std::chrono::milliseconds limit) override {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->waiting = true;
      state_->changed.notify_all();
      auto woken = [this] { return state_->announced || state_->interrupted; };
      if (limit == kNoWaitLimit) {
        state_->changed.wait(lock, woken);
      } else {
        state_->changed.wait_for(lock, limit, woken);
      }
      state_->announced = false;
      state_->waiting = false;
    }
    void interrupt() override {
      std::lock_guard<std::mutex> guard(state_->mutex);
      state_->interrupted = true;
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  // Under the state's lock.
  void announce() {
    state_->announced = true;
    state_->changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesk::test
