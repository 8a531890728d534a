// The Windows keyboard reader on the real DirectInput 8 (Wine's here). No
// keys are pressed: a headless machine has none to press.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

// Hands DirectInput a module handle while alive; this program links the
// plugin's code directly, so it has none of its own.
class ModuleHandleScope {
 public:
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
  keys.fill(0x7F);
  EXPECT_TRUE(device->read(keys));
  EXPECT_EQ(keys, KeySnapshot{}) << "no key is down on this machine";
  device.reset();
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(DirectInputKeyboardTest, WithoutAModuleHandleTheReaderIsInertAndLogsTheFirstLineOnce) {
  test::LogCapture log;
  {
    KeyboardManager manager;
    EXPECT_FALSE(manager.isRunning());
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"failed to initialize directInput8"});
}

}  // namespace
}  // namespace vesk
