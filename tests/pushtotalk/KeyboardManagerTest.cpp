#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/pushtotalk/KeyboardManager.h"

namespace vesk {
namespace {

constexpr std::uint8_t kKeyA = 0x1E;

struct Reading {
  KeySnapshot keys;
  bool ok;
};

Reading keysDown(std::initializer_list<std::uint8_t> down, bool ok = true) {
  Reading reading{{}, ok};
  for (std::uint8_t key : down) reading.keys[key] = kKeyDown;
  return reading;
}

// A keyboard the test drives. Each read waits until the test hands it the
// next reading, so that the test knows which reading the manager holds; after
// runFreely() reads return at once with the last keys.
class TestKeyboard {
 public:
  std::unique_ptr<KeyboardDevice> device() { return std::make_unique<Device>(state_); }

  // Hands the next read its reading and waits until the manager asks for the
  // read after it, by when it has taken the reading in.
  bool step(const Reading& reading) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->pending.push_back(reading);
    state_->changed.notify_all();
    return state_->changed.wait_for(lock, std::chrono::seconds(5), [this] {
      return state_->pending.empty() && state_->reads > state_->consumingRead;
    });
  }

  void runFreely() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->free = true;
    state_->changed.notify_all();
  }

  int reads() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->reads;
  }
  bool released() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->released;
  }
  bool readAfterRelease() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->readAfterRelease;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Reading> pending;
    Reading last{{}, true};
    bool free = false;
    int reads = 0;          // reads begun
    int consumingRead = 0;  // the read that took the last reading handed over
    bool released = false;
    bool readAfterRelease = false;
  };

  class Device final : public KeyboardDevice {
   public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Device() override {
      std::lock_guard<std::mutex> guard(state_->mutex);
      state_->released = true;
    }

    bool read(KeySnapshot& keys) override {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->readAfterRelease = state_->readAfterRelease || state_->released;
      ++state_->reads;
      state_->changed.notify_all();
      state_->changed.wait(lock, [this] { return state_->free || !state_->pending.empty(); });
      if (!state_->pending.empty()) {
        state_->last = state_->pending.front();
        state_->pending.pop_front();
        state_->consumingRead = state_->reads;
      }
      keys = state_->last.keys;  // a failed read may scribble over the buffer
      return state_->last.ok;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class KeyboardManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    keyboard_.runFreely();
    manager_.reset();
  }

  void start() { manager_ = std::make_unique<KeyboardManager>(keyboard_.device()); }

  int keysDownInSnapshot() const {
    int count = 0;
    for (int key = 0; key < 256; ++key) count += manager_->keyState(static_cast<std::uint8_t>(key)) != 0 ? 1 : 0;
    return count;
  }

  TestKeyboard keyboard_;
  std::unique_ptr<KeyboardManager> manager_;
};

TEST_F(KeyboardManagerTest, SnapshotChangesOnlyWithASuccessfulRead) {
  start();
  ASSERT_TRUE(manager_->isRunning());
  EXPECT_EQ(keysDownInSnapshot(), 0) << "the snapshot is all up before the first read";

  struct Step {
    const char* what;
    Reading reading;
    std::uint8_t keyA;
    int keysDown;
  };
  const Step steps[] = {
      {"A and left Shift pressed", keysDown({kKeyA, 0x2A}), kKeyDown, 2},
      {"A still held", keysDown({kKeyA}), kKeyDown, 1},
      {"failed read after A's release", keysDown({}, false), kKeyDown, 1},
      {"A released", keysDown({}), 0, 0},
      {"A pressed again", keysDown({kKeyA}), kKeyDown, 1},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(keyboard_.step(step.reading)) << step.what << ": the manager stopped reading";
    EXPECT_EQ(manager_->keyState(kKeyA), step.keyA) << step.what;
    EXPECT_EQ(keysDownInSnapshot(), step.keysDown) << step.what;
  }
}

TEST_F(KeyboardManagerTest, HeldKeyReadsDownUntilTheFirstReadAfterItsRelease) {
  start();
  ASSERT_TRUE(keyboard_.step(keysDown({kKeyA})));
  // The key is released but the device is not read for several periods:
  // nothing but a read may change the snapshot.
  std::this_thread::sleep_for(3 * kKeyboardPollPeriod);
  EXPECT_EQ(manager_->keyState(kKeyA), kKeyDown);
  ASSERT_TRUE(keyboard_.step(keysDown({})));
  EXPECT_EQ(manager_->keyState(kKeyA), 0);
}

TEST_F(KeyboardManagerTest, DestructionWakesThePollingThreadAndReleasesTheDeviceAfterIt) {
  keyboard_.runFreely();
  start();
  // Two reads: the thread is now in its sleep between reads.
  auto reads = [this] { return keyboard_.reads(); };
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       reads() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(reads(), 2);

  auto begin = std::chrono::steady_clock::now();
  manager_.reset();
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);
  std::printf("[ figure ] destruction took %.1f ms (polling period %lld ms)\n", elapsed.count(),
              static_cast<long long>(kKeyboardPollPeriod.count()));
  // Far above the polling period: the machine is shared; this catches a
  // destructor that hangs or waits out long sleeps, not a slow one.
  EXPECT_LT(elapsed, 10 * kKeyboardPollPeriod);
  EXPECT_TRUE(keyboard_.released());
  EXPECT_FALSE(keyboard_.readAfterRelease());
}

TEST_F(KeyboardManagerTest, WithoutADeviceTheReaderIsInert) {
  manager_ = std::make_unique<KeyboardManager>(nullptr);
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(keysDownInSnapshot(), 0);
}

// A keyboard that announces its changes: a wait ends when the test changes
// the keys (or says they changed when they did not) or on interrupt().
class AnnouncingKeyboard {
 public:
  std::unique_ptr<KeyboardDevice> device() { return std::make_unique<Device>(state_); }

  void set(const std::vector<std::uint8_t>& down) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->keys = {};
    for (std::uint8_t key : down) state_->keys[key] = kKeyDown;
    state_->announced = true;
    state_->changed.notify_all();
  }
  // Waits until the reader waits again after the last change, by when it
  // has read it.
  bool settled() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(5), [this] { return state_->waiting && !state_->announced; });
  }
  int reads() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->reads;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    KeySnapshot keys{};
    bool announced = false;
    bool interrupted = false;
    bool waiting = false;
    int reads = 0;
  };

  class Device final : public KeyboardDevice {
   public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool read(KeySnapshot& keys) override {
      std::lock_guard<std::mutex> guard(state_->mutex);
      ++state_->reads;
      keys = state_->keys;
      return true;
    }
    bool announcesChanges() const override { return true; }
    void waitForChange() override {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->waiting = true;
      state_->changed.notify_all();
      state_->changed.wait(lock, [this] { return state_->announced || state_->interrupted; });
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

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class RecordingListener final : public KeyChangeListener {
 public:
  void keysChanged(const KeySnapshot& keys) override {
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.push_back(keys[kKeyA]);
  }
  // Bit 7 of key A in each snapshot heard, in order.
  std::vector<int> heard() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> heard_;
};

TEST(AnnouncedKeyboardTest, ReadsOnlyOnAnnouncementsAndTellsTheListenerOfEachChange) {
  AnnouncingKeyboard keyboard;
  RecordingListener listener;
  auto manager = std::make_unique<KeyboardManager>(keyboard.device());
  ASSERT_TRUE(manager->setChangeListener(&listener));
  ASSERT_TRUE(keyboard.settled());

  struct Step {
    const char* what;
    std::vector<std::uint8_t> down;
    std::vector<int> heard;
  };
  const Step steps[] = {
      {"A pressed", {kKeyA}, {kKeyDown}},
      {"announced, nothing changed", {kKeyA}, {kKeyDown}},
      {"Shift pressed beside A", {kKeyA, 0x2A}, {kKeyDown, kKeyDown}},
      {"all released", {}, {kKeyDown, kKeyDown, 0}},
  };
  for (const Step& step : steps) {
    keyboard.set(step.down);
    ASSERT_TRUE(keyboard.settled()) << step.what;
    EXPECT_EQ(listener.heard(), step.heard) << step.what;
  }
  const int reads = keyboard.reads();
  EXPECT_EQ(reads, 1 + static_cast<int>(std::size(steps)));
  std::this_thread::sleep_for(3 * kKeyboardPollPeriod);
  EXPECT_EQ(keyboard.reads(), reads) << "a keyboard that announces its changes is not polled";

  manager->setChangeListener(nullptr);
  keyboard.set({kKeyA});
  ASSERT_TRUE(keyboard.settled());
  EXPECT_EQ(listener.heard().size(), 3u) << "a listener that was replaced hears nothing more";

  auto begin = std::chrono::steady_clock::now();
  manager.reset();  // ends the wait through interrupt()
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vesk
