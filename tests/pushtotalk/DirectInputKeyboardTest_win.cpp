// The Windows keyboard reader on the real DirectInput 8 (Wine's here). No
// keys are pressed: a headless machine has none to press.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

// Hands DirectInput a module handle while alive; this program links the
// plugin's code directly, so it has none of its own.
class ModuleHandleScope {
 public:
  // The destructor clears the handle again, so a later test made without a scope, such as the
  // inert-reader one, starts with no module handle.
  explicit ModuleHandleScope(void* module) { setModuleHandle(module); }
  ~ModuleHandleScope() { setModuleHandle(nullptr); }
  ModuleHandleScope(const ModuleHandleScope&) = delete;
  ModuleHandleScope& operator=(const ModuleHandleScope&) = delete;
};

TEST(DirectInputKeyboardTest, OpensReadsAndReleasesTheSystemKeyboard) {
  ModuleHandleScope module(GetModuleHandleW(nullptr));
  test::LogCapture log;
  std::unique_ptr<KeyboardDevice> device = openSystemKeyboard();
  ASSERT_NE(device, nullptr);
  KeySnapshot keys;
  // Every byte starts nonzero, so the comparison with a value-initialized snapshot passes only if
  // read() wrote every entry.
  keys.fill(0x7F);
  EXPECT_TRUE(device->read(keys));
  EXPECT_EQ(keys, KeySnapshot{}) << "no key is down on this machine";
  device.reset();
  // Opening, reading and releasing the keyboard must each leave the log empty.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// No ModuleHandleScope here: the manager must fail to open DirectInput, stay not running and log
// exactly one line.
TEST(DirectInputKeyboardTest, WithoutAModuleHandleTheReaderIsInertAndLogsTheFirstLineOnce) {
  test::LogCapture log;
  {
    KeyboardManager manager;
    EXPECT_FALSE(manager.isRunning());
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"failed to initialize directInput8"});
}

TEST(DirectInputKeyboardTest, TheEventPathIsSetUpWaitsAndIsReleasedWithoutAFailureLine) {
  ModuleHandleScope module(GetModuleHandleW(nullptr));
  test::LogCapture log;
  std::unique_ptr<KeyboardDevice> device = openSystemKeyboard();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->announcesChanges());
  KeySnapshot keys;
  EXPECT_TRUE(device->read(keys));

  // The waiter blocks with no time limit; the 50 ms sleep gives a wrongly returning wait the
  // chance to set woken before the check.
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    device->waitForChange(KeyboardDevice::kNoWaitLimit);
    woken = true;
  });
  Sleep(50);
  EXPECT_FALSE(woken) << "the wait ended without a key change";
  device->interrupt();
  EXPECT_TRUE(test::waitUntil([&] { return woken.load(); })) << "the interrupt did not end the wait";
  waiter.join();
  device->waitForChange(KeyboardDevice::kNoWaitLimit);  // an interrupt stays: this returns at once
  device.reset();
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(DirectInputKeyboardTest, KeysSentToTheSystemReachTheSnapshot) {
  ModuleHandleScope module(GetModuleHandleW(nullptr));
  KeyboardManager manager;
  ASSERT_TRUE(manager.isRunning());
  // KEYEVENTF_SCANCODE makes SendInput take wScan as the key, so the event carries the same index
  // the snapshot uses; the helper reports whether the one event was queued.
  auto send = [](WORD scanCode, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scanCode;
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0);
    return SendInput(1, &input, sizeof input) == 1;
  };
  ASSERT_TRUE(send(0x1E, false));
  EXPECT_TRUE(test::waitUntil([&] { return manager.keyState(0x1E) == kKeyDown; })) << "the press was not seen";
  ASSERT_TRUE(send(0x1E, true));
  EXPECT_TRUE(test::waitUntil([&] { return manager.keyState(0x1E) == 0; })) << "the release was not seen";
}

}  // namespace
}  // namespace vesk
