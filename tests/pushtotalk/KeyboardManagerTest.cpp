/*
 * Runs KeyboardManager against keyboards the tests drive and checks the snapshot it keeps, the
 * listener it tells of changes, and how it stops. TestKeyboard holds each read until step() hands
 * it a reading, so a test knows exactly which reading the manager has taken in. The fixture's
 * TearDown lets reads run freely before the manager goes, so no read is left waiting. FakeKeyboard
 * covers a device that announces its changes, and LosableKeyboard covers a keyboard taken away and
 * given back while keys are held.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/pushtotalk/KeyboardManager.h"
#include "tests/support/FakeKeyboard.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LosableKeyboard.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

// The key index the tests press and check throughout this file.
constexpr std::uint8_t kKeyA = 0x1E;

// What one read copies out, and what that read returns.
struct Reading {
  KeySnapshot keys;
  bool ok;
};

// Every listed index is set to kKeyDown and every other index is zero; a key listed twice is
// simply set twice.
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
  // Each device shares state_ through a shared_ptr, so released() and readAfterRelease() stay
  // readable after the manager has destroyed the device.
  std::unique_ptr<KeyboardDevice> device() { return std::make_unique<Device>(state_); }

  // Hands the next read its reading and waits until the manager asks for the
  // read after it, by when it has taken the reading in.
  bool step(const Reading& reading) {
    // Example: read 1 is waiting with reads at 1; it takes this reading and sets consumingRead to
    // 1, and once the manager begins read 2, reads is 2 > 1, so step returns true. A false return
    // after five seconds means the manager stopped reading.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->pending.push_back(reading);
    state_->changed.notify_all();
    return state_->changed.wait_for(lock, std::chrono::seconds(5), [this] {
      return state_->pending.empty() && state_->reads > state_->consumingRead;
    });
  }

  // Wakes any read blocked on a step; from then on every read returns at once, repeating the last
  // reading, failed or not.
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
    // Before any reading is handed over, a free read reports all keys up and succeeds.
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
      // Sticky: once any read begins after the device was destroyed, this stays true.
      state_->readAfterRelease = state_->readAfterRelease || state_->released;
      ++state_->reads;
      // Counting and notifying before the wait is what lets step() see that the next read has
      // begun.
      state_->changed.notify_all();
      state_->changed.wait(lock, [this] { return state_->free || !state_->pending.empty(); });
      if (!state_->pending.empty()) {
        state_->last = state_->pending.front();
        state_->pending.pop_front();
        // Records which read took this reading, for the test in step().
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
  // Without runFreely(), the manager's thread could sit in a read that waits for a step forever,
  // and destroying the manager would hang.
  void TearDown() override {
    keyboard_.runFreely();
    manager_.reset();
  }

  void start() { manager_ = std::make_unique<KeyboardManager>(keyboard_.device()); }

  int keysDownInSnapshot() const {
    int count = 0;
    // Counts the indices whose state is nonzero across all 256.
    for (int key = 0; key < 256; ++key) count += manager_->keyState(static_cast<std::uint8_t>(key)) != 0 ? 1 : 0;
    return count;
  }

  TestKeyboard keyboard_;
  std::unique_ptr<KeyboardManager> manager_;
};

TEST_F(KeyboardManagerTest, ASuccessfulReadSetsTheSnapshotAFailedOneReleasesEveryKey) {
  start();
  ASSERT_TRUE(manager_->isRunning());
  EXPECT_EQ(keysDownInSnapshot(), 0) << "the snapshot is all up before the first read";

  struct Step {
    const char* what;
    Reading reading;
    std::uint8_t keyA;
    int keysDown;
  };
  // The failed read hands over A held, yet the snapshot expects no key down, so a failed read must
  // release every key. The next successful read brings A back.
  const Step steps[] = {
      {"A and left Shift pressed", keysDown({kKeyA, 0x2A}), kKeyDown, 2},
      {"A still held", keysDown({kKeyA}), kKeyDown, 1},
      {"failed read while A is held", keysDown({kKeyA}, false), 0, 0},
      {"A held once the keyboard is back", keysDown({kKeyA}), kKeyDown, 1},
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
  // After this step the manager has taken in A held, and the next read waits for the test.
  ASSERT_TRUE(keyboard_.step(keysDown({kKeyA})));
  // The key is released but the device is not read for several periods:
  // nothing but a read may change the snapshot.
  std::this_thread::sleep_for(3 * kKeyboardPollPeriod);
  EXPECT_EQ(manager_->keyState(kKeyA), kKeyDown);
  ASSERT_TRUE(keyboard_.step(keysDown({})));
  EXPECT_EQ(manager_->keyState(kKeyA), 0);
}

TEST_F(KeyboardManagerTest, DestructionWakesThePollingThreadAndReleasesTheDeviceAfterIt) {
  // Free before start, so reads return at once and the thread's sleep between reads is reached
  // quickly.
  keyboard_.runFreely();
  start();
  // Two reads: the thread is now in its sleep between reads.
  auto reads = [this] { return keyboard_.reads(); };
  // Waits up to five seconds for a second read to begin.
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
  // The device was destroyed, and no read began after that, so the thread stopped reading first.
  EXPECT_TRUE(keyboard_.released());
  EXPECT_FALSE(keyboard_.readAfterRelease());
}

TEST_F(KeyboardManagerTest, WithoutADeviceTheReaderIsInert) {
  // A null device: the manager must not run, and every key must read up.
  manager_ = std::make_unique<KeyboardManager>(nullptr);
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(keysDownInSnapshot(), 0);
}

class RecordingListener final : public KeyChangeListener {
 public:
  // Guarded by mutex_, so the test can read heard() while the manager calls this.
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
  test::FakeKeyboard keyboard;
  RecordingListener listener;
  auto manager = std::make_unique<KeyboardManager>(keyboard.open());
  ASSERT_TRUE(manager->setChangeListener(&listener));
  // settled() is read after setChangeListener so the first read is done before steps begin.
  ASSERT_TRUE(keyboard.settled());

  struct Step {
    const char* what;
    std::vector<std::uint8_t> down;
    std::vector<int> heard;
  };
  // The step that announces without a change adds nothing to heard, so the listener hears only
  // real changes.
  const Step steps[] = {
      {"A pressed", {kKeyA}, {kKeyDown}},
      {"announced, nothing changed", {kKeyA}, {kKeyDown}},
      {"Shift pressed beside A", {kKeyA, 0x2A}, {kKeyDown, kKeyDown}},
      {"all released", {}, {kKeyDown, kKeyDown, 0}},
  };
  for (const Step& step : steps) {
    keyboard.hold(step.down);
    ASSERT_TRUE(keyboard.settled()) << step.what;
    EXPECT_EQ(listener.heard(), step.heard) << step.what;
  }
  const int reads = keyboard.reads();
  // One read at the start plus one per announcement; the sleep that follows proves that no polling
  // reads are added.
  EXPECT_EQ(reads, 1 + static_cast<int>(std::size(steps)));
  std::this_thread::sleep_for(3 * kKeyboardPollPeriod);
  EXPECT_EQ(keyboard.reads(), reads) << "a keyboard that announces its changes is not polled";

  // Key A then goes down, which is a change, yet heard must stay at its three entries.
  manager->setChangeListener(nullptr);
  keyboard.hold({kKeyA});
  ASSERT_TRUE(keyboard.settled());
  EXPECT_EQ(listener.heard().size(), 3u) << "a listener that was replaced hears nothing more";

  auto begin = std::chrono::steady_clock::now();
  manager.reset();  // ends the wait through interrupt()
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

// The system's keyboard taken away while keys are held, as by the lock
// screen: on Windows through the real DirectInput reader.
class LostKeyboardTest : public ::testing::Test {
 protected:
  // The listener is set only after the manager exists, so it may miss the reading taken at start;
  // the tests wait for states rather than count early calls.
  void start(std::chrono::milliseconds retryPeriod) {
    std::unique_ptr<KeyboardDevice> device = keyboard_->open();
    ASSERT_NE(device, nullptr);
    manager_ = std::make_unique<KeyboardManager>(std::move(device), retryPeriod);
    manager_->setChangeListener(&listener_);
  }
  bool keyA(bool down) {
    return test::waitUntil([&] { return (manager_->keyState(kKeyA) == kKeyDown) == down; });
  }
  // Waits until the listener heard key A's bit 7 go through these values.
  bool heard(const std::vector<int>& keyA) {
    return test::waitUntil([&] { return listener_.heard() == keyA; });
  }
  bool acquireCallsReach(int count) {
    return test::waitUntil([&] { return keyboard_->acquireCalls() >= count; });
  }

  test::LogCapture log_;
  // Built before manager_ and destroyed after it, since members go in reverse order.
  std::unique_ptr<test::LosableKeyboard> keyboard_ = test::makeLosableKeyboard();
  RecordingListener listener_;
  std::unique_ptr<KeyboardManager> manager_;  // last: stops before the rest goes
};

TEST_F(LostKeyboardTest, HeldKeysCountAsReleasedUntilAWakeGetsTheKeyboardBack) {
  // With an hour between retries, each further acquire call must come from a wake.
  start(std::chrono::hours(1));  // only wakes ask for the keyboard again
  keyboard_->hold({kKeyA, 0x2A});
  ASSERT_TRUE(keyA(true));

  keyboard_->takeAwayUntilGivenBack();
  EXPECT_TRUE(keyA(false)) << "a key held while the keyboard was taken away stays down";
  EXPECT_EQ(manager_->keyState(0x2A), 0);
  EXPECT_TRUE(heard({kKeyDown, 0})) << "the listener did not hear the keys go up";

  // Both wakes must each make one more acquire call while the keyboard is still refused, and key A
  // stays up throughout.
  const int calls = keyboard_->acquireCalls();
  for (int wake = 1; wake <= 2; ++wake) {
    keyboard_->wake();
    ASSERT_TRUE(acquireCallsReach(calls + wake)) << "a wake did not ask for the keyboard again";
  }
  EXPECT_EQ(manager_->keyState(kKeyA), 0) << "read while the keyboard was refused";
  keyboard_->giveBack();
  EXPECT_TRUE(keyA(true)) << "the keyboard did not come back";
  EXPECT_EQ(manager_->keyState(0x2A), kKeyDown);
  EXPECT_TRUE(heard({kKeyDown, 0, kKeyDown}));

  auto begin = std::chrono::steady_clock::now();
  manager_.reset();
  // Stopping must not wait out the hour-long retry, and the log holds one lost line and one back
  // line.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1)) << "stopping waited out the retry";
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{kKeyboardLostLine, kKeyboardBackLine}));
}

TEST_F(LostKeyboardTest, WithoutWakesTheKeyboardIsAskedForAgainEveryRetryPeriod) {
  start(std::chrono::milliseconds(5));
  keyboard_->hold({kKeyA});
  ASSERT_TRUE(keyA(true));
  const int calls = keyboard_->acquireCalls();
  // Three acquire calls are refused and a fourth succeeds, hence calls + 4, all driven by the 5 ms
  // retry period with no wake.
  keyboard_->refuseAcquire(3);
  keyboard_->takeAway();
  EXPECT_TRUE(heard({kKeyDown, 0, kKeyDown})) << "the keys did not go up and come back";
  EXPECT_EQ(keyboard_->acquireCalls(), calls + 4);
  manager_.reset();
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{kKeyboardLostLine, kKeyboardBackLine}));
}

}  // namespace
}  // namespace vesk
