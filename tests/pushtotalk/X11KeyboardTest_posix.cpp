// The Linux keyboard reader: the X key code table, and the real reader
// against an Xvfb server whose keys xdotool presses.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/pushtotalk/KeyboardManager.h"
#include "plugin/pushtotalk/X11KeyMap_posix.h"
#include "plugin/pushtotalk/X11Keyboard_posix.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "standins/keyboard/XServer.h"

namespace vesk {
namespace {

// The only line the reader logs when no X server can be reached; the test without a server expects
// it as the whole log.
constexpr const char* kFirstFailureLine = "failed to initialize directInput8";

// X key codes under evdev are the Linux key codes plus 8, so Escape, Linux code 1, is X code 9 and
// maps to 0x01. Extended keys take the DirectInput code with 0x80 added: right Ctrl, X code 105,
// gives 0x9D, against 0x1D for left Ctrl.
TEST(X11KeyMapTest, KeyCodesMapToDirectInputKeyCodes) {
  struct Case {
    unsigned x11;
    std::uint8_t directInput;
    const char* key;
  };
  // X key codes as Xorg and Xvfb assign them (evdev).
  const Case cases[] = {
      {9, 0x01, "Escape"},       {10, 0x02, "1"},           {19, 0x0B, "0"},
      {23, 0x0F, "Tab"},         {24, 0x10, "Q"},           {38, 0x1E, "A"},
      {36, 0x1C, "Return"},      {37, 0x1D, "left Ctrl"},   {49, 0x29, "grave"},
      {50, 0x2A, "left Shift"},  {62, 0x36, "right Shift"}, {64, 0x38, "left Alt"},
      {65, 0x39, "Space"},       {66, 0x3A, "Caps Lock"},   {67, 0x3B, "F1"},
      {76, 0x44, "F10"},         {77, 0x45, "Num Lock"},    {78, 0x46, "Scroll Lock"},
      {79, 0x47, "keypad 7"},    {82, 0x4A, "keypad -"},    {90, 0x52, "keypad 0"},
      {91, 0x53, "keypad ."},    {94, 0x56, "< > on ISO"},  {95, 0x57, "F11"},
      {96, 0x58, "F12"},         {104, 0x9C, "keypad Enter"}, {105, 0x9D, "right Ctrl"},
      {106, 0xB5, "keypad /"},   {107, 0xB7, "Print"},      {108, 0xB8, "right Alt"},
      {110, 0xC7, "Home"},       {111, 0xC8, "Up"},         {112, 0xC9, "Page Up"},
      {113, 0xCB, "Left"},       {114, 0xCD, "Right"},      {115, 0xCF, "End"},
      {116, 0xD0, "Down"},       {117, 0xD1, "Page Down"},  {118, 0xD2, "Insert"},
      {119, 0xD3, "Delete"},     {127, 0xC5, "Pause"},      {133, 0xDB, "left Windows"},
      {134, 0xDC, "right Windows"}, {135, 0xDD, "Menu"},    {121, 0xA0, "Mute"},
      // Not DirectInput keys: below the first key code, the Linux codes 84
      // and 85, line feed, the end of the range.
      {0, 0, "0"},               {8, 0, "8"},               {92, 0, "ISO Level 3 Shift"},
      {93, 0, "Zenkaku/Hankaku"}, {109, 0, "line feed"},    {255, 0, "255"},
  };
  // Every code is checked on its own, and a failure names the key and its X code.
  for (const Case& c : cases) {
    EXPECT_EQ(directInputKeyOfX11KeyCode(c.x11), c.directInput) << c.key << " (X key code " << c.x11 << ")";
  }
}

TEST(X11KeyMapTest, KeymapBitsBecomeSnapshotBytes) {
  // Zeroed, so only the keys pressed below have their bits set.
  char keymap[kX11KeymapBytes] = {};
  // Sets bit keyCode % 8 of byte keyCode / 8. For example, right Ctrl, 105, sets bit 1 of byte 13,
  // and 255 sets bit 7 of byte 31.
  auto press = [&keymap](unsigned keyCode) { keymap[keyCode / 8] |= static_cast<char>(1u << (keyCode % 8)); };
  press(38);   // A
  press(105);  // right Ctrl
  press(255);  // bit 7 of the last byte: no DirectInput key
  press(8);    // no DirectInput key
  KeySnapshot keys;
  keys.fill(0x7F);  // a previous content must not survive
  snapshotFromX11Keymap(keymap, keys);
  // Only the two keys that have a DirectInput code end up down; the bits for 255 and 8 leave every
  // byte at 0.
  KeySnapshot expected{};
  expected[0x1E] = kKeyDown;
  expected[0x9D] = kKeyDown;
  EXPECT_EQ(keys, expected);
}

// Sets DISPLAY (or removes it) while alive.
class DisplayVariable {
 public:
  // Remembers the earlier value, or nothing if DISPLAY was unset, so the destructor can restore it
  // or remove it again.
  explicit DisplayVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("DISPLAY")) previous_ = old;
    set(value);
  }
  ~DisplayVariable() { set(previous_); }
  // Copies are forbidden, so the earlier value is restored exactly once.
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

 private:
  static void set(const std::optional<std::string>& value) {
    if (value) {
      // The 1 tells setenv to overwrite an existing value.
      setenv("DISPLAY", value->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  std::optional<std::string> previous_;
};

TEST(X11KeyboardTest, WithoutAnXServerTheReaderIsInertAndLogsTheFirstFailureLineOnce) {
  // Both an unset DISPLAY and a display that no server answers must give the same result.
  const std::optional<std::string> displays[] = {std::nullopt, ":64999"};
  for (const std::optional<std::string>& display : displays) {
    SCOPED_TRACE(display.value_or("DISPLAY unset"));
    DisplayVariable variable(display);
    test::LogCapture log;
    {
      // Without a display, the manager stays stopped and reports every key as released.
      KeyboardManager manager;
      EXPECT_FALSE(manager.isRunning());
      EXPECT_EQ(manager.keyState(0x1E), 0);
    }
    // The manager is destroyed before this check, so the log must hold exactly one line across
    // both its construction and its destruction.
    EXPECT_EQ(log.lines(), std::vector<std::string>{kFirstFailureLine});
  }
}

// Runs xdotool through the shell; the call counts as successful only when the command's status is
// 0.
bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

double millisecondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Waits until the snapshot byte of key has the down bit as wanted; returns
// the milliseconds it took, or nothing after the timeout.
std::optional<double> seenWithin(const KeyboardManager& manager, std::uint8_t key, bool down) {
  auto begin = std::chrono::steady_clock::now();
  // Uses the default waitUntil timeout, and tests only the kKeyDown bit of the byte.
  if (!test::waitUntil([&] { return ((manager.keyState(key) & kKeyDown) != 0) == down; })) return std::nullopt;
  return millisecondsSince(begin);
}

TEST(X11KeyboardTest, SnapshotFollowsKeysPressedOnTheXServer) {
  // Fails at once with a hint when xdotool cannot be found, instead of timing out on every key
  // later.
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing: run scripts/install-deps.sh";
  std::string error;
  auto server = tools::XServer::start(&error);
  ASSERT_TRUE(server) << error;
  // DISPLAY must point at the new server before the manager is built, since the manager connects
  // to that display.
  DisplayVariable variable(server->display());
  test::LogCapture log;
  auto manager = std::make_unique<KeyboardManager>();
  ASSERT_TRUE(manager->isRunning());

  struct Key {
    const char* name;
    std::uint8_t code;
  };
  // A key of the main block, an extended key, a left modifier.
  const Key keys[] = {{"a", 0x1E}, {"Control_R", 0x9D}, {"Shift_L", 0x2A}};
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    // Each key must start out released, so the press that follows is really seen as a change.
    EXPECT_EQ(manager->keyState(key.code), 0);
    ASSERT_TRUE(xdotool(std::string("keydown ") + key.name));
    std::optional<double> pressed = seenWithin(*manager, key.code, true);
    ASSERT_TRUE(pressed) << "the press never reached the snapshot";
    ASSERT_TRUE(xdotool(std::string("keyup ") + key.name));
    std::optional<double> released = seenWithin(*manager, key.code, false);
    ASSERT_TRUE(released) << "the release never reached the snapshot";
    std::printf("[ figure ] %s: press seen after %.1f ms, release after %.1f ms (polling period %lld ms)\n",
                key.name, *pressed, *released, static_cast<long long>(kKeyboardPollPeriod.count()));
  }

  auto begin = std::chrono::steady_clock::now();
  // The manager is destroyed through reset so its destruction can be timed; afterwards the log
  // must still be empty.
  manager.reset();
  std::printf("[ figure ] destruction took %.1f ms\n", millisecondsSince(begin));
  // front() is evaluated only when the expectation fails, so an empty log is never read.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(X11KeyboardTest, RawKeyEventsEndTheWaitAndAnInterruptEndsItForGood) {
  std::string error;
  auto server = tools::XServer::start(&error);
  ASSERT_TRUE(server) << error;
  DisplayVariable variable(server->display());
  test::LogCapture log;
  std::unique_ptr<KeyboardDevice> device = openSystemKeyboard();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->announcesChanges());
  KeySnapshot keys;
  // One read before waiting, so the device starts from the current keys.
  ASSERT_TRUE(device->read(keys));

  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    device->waitForChange(KeyboardDevice::kNoWaitLimit);
    woken = true;
  });
  // After 50 ms without key events, the waiting thread must still be blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken) << "the wait ended without a key event";
  ASSERT_TRUE(xdotool("keydown a"));
  EXPECT_TRUE(test::waitUntil([&] { return woken.load(); })) << "the key press did not end the wait";
  waiter.join();
  ASSERT_TRUE(device->read(keys));
  EXPECT_EQ(keys[0x1E], kKeyDown);
  ASSERT_TRUE(xdotool("keyup a"));
  // The release event comes before the key map that shows it; the read
  // after that one takes it from the queue.
  ASSERT_TRUE(test::waitUntil([&] { return device->read(keys) && keys[0x1E] == 0; }));
  // A further read takes the release event off the queue, so the next wait starts with nothing
  // pending.
  ASSERT_TRUE(device->read(keys));

  woken = false;
  std::thread stopped([&] {
    device->waitForChange(KeyboardDevice::kNoWaitLimit);
    woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken) << "the wait ended without a key event";
  // interrupt alone has to end a wait that has no time limit.
  device->interrupt();
  EXPECT_TRUE(test::waitUntil([&] { return woken.load(); })) << "the interrupt did not end the wait";
  stopped.join();
  device->waitForChange(KeyboardDevice::kNoWaitLimit);  // an interrupt stays: this returns at once
  // The device is closed only after the interrupted waits, and closing it must log nothing.
  device.reset();
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(X11KeyboardTest, WithoutXInput2TheReaderPollsTheKeyMapAndSaysSoOnce) {
  std::string error;
  auto server = tools::XServer::start(&error);
  ASSERT_TRUE(server) << error;
  DisplayVariable variable(server->display());
  test::LogCapture log;
  // A library name that cannot be loaded forces the reader without XInput 2, which reads the key
  // map on a timer instead of announcing changes.
  std::unique_ptr<KeyboardDevice> device = openX11Keyboard("libXi-absent.so.6");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->announcesChanges());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"No XInput 2 raw key events: reading the keyboard every 100 ms"});

  // The manager keeps following presses and releases through polling, and the log keeps its single
  // line through the manager's destruction.
  auto manager = std::make_unique<KeyboardManager>(std::move(device));
  ASSERT_TRUE(xdotool("keydown a"));
  EXPECT_TRUE(seenWithin(*manager, 0x1E, true)) << "the press never reached the snapshot";
  ASSERT_TRUE(xdotool("keyup a"));
  EXPECT_TRUE(seenWithin(*manager, 0x1E, false)) << "the release never reached the snapshot";
  manager.reset();
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace vesk
