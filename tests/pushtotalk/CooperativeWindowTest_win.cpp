// The window DirectInput's keyboard is bound to, with windows this program
// makes, on the real window manager (Wine's here). Wine makes windows only
// with a display: CTest runs this test once more under Xvfb with
// VESK_WINDOW_TESTS set, where it must not skip.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/pushtotalk/CooperativeWindow_win.h"

namespace vesk {
namespace {

// A top-level window of this process, destroyed with the object.
class TestWindow {
 public:
  // A window with an owner is transient: a dialog of the owner's.
  explicit TestWindow(bool visible, HWND owner = nullptr) {
    static const ATOM registered = [] {
      WNDCLASSW description{};
      description.lpfnWndProc = DefWindowProcW;
      description.hInstance = GetModuleHandleW(nullptr);
      description.lpszClassName = kClassName;
      return RegisterClassW(&description);
    }();
    if (registered == 0) return;
    handle_ = CreateWindowExW(0, kClassName, L"test window", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 0, 0,
                              200, 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() { DestroyWindow(handle_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return handle_; }

 private:
  static constexpr const wchar_t* kClassName = L"VeskTestWindow";
  HWND handle_ = nullptr;
};

// Windows calls it in its own convention (__stdcall at 32 bits), which a
// lambda cannot take.
BOOL CALLBACK countOwnWindow(HWND window, LPARAM context) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) ++*reinterpret_cast<int*>(context);
  return TRUE;
}

int ownTopLevelWindows() {
  int count = 0;
  EnumWindows(countOwnWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST(CooperativeWindowTest, TheProcesssOwnTopLevelWindowVisibleOnesFirstElseTheForegroundWindow) {
  ASSERT_EQ(ownTopLevelWindows(), 0) << "this test needs a process without windows of its own";
  EXPECT_EQ(cooperativeWindow(), GetForegroundWindow());

  TestWindow hidden(false);
  if (!hidden.handle() && !std::getenv("VESK_WINDOW_TESTS")) GTEST_SKIP() << "no window can be made here (no display)";
  ASSERT_NE(hidden.handle(), nullptr);
  EXPECT_EQ(cooperativeWindow(), hidden.handle()) << "a hidden window of the process beats the foreground";

  TestWindow visible(true);
  TestWindow hiddenOnTop(false);  // made last: first in the enumeration
  ASSERT_NE(visible.handle(), nullptr);
  EXPECT_EQ(cooperativeWindow(), visible.handle()) << "a visible window of the process beats hidden ones";
}

TEST(CooperativeWindowTest, TheMainWindowBeatsTheWindowsItOwnsVisibleOrNot) {
  ASSERT_EQ(ownTopLevelWindows(), 0) << "this test needs a process without windows of its own";
  TestWindow hiddenMain(false);
  if (!hiddenMain.handle() && !std::getenv("VESK_WINDOW_TESTS")) GTEST_SKIP() << "no window can be made here (no display)";
  ASSERT_NE(hiddenMain.handle(), nullptr);
  {
    TestWindow dialog(true, hiddenMain.handle());  // made last: first in the enumeration
    ASSERT_NE(dialog.handle(), nullptr);
    EXPECT_EQ(cooperativeWindow(), hiddenMain.handle()) << "a visible dialog beats a hidden main window";
  }

  TestWindow mainWindow(true);
  TestWindow dialog(true, mainWindow.handle());
  TestWindow hiddenDialog(false, mainWindow.handle());
  ASSERT_NE(dialog.handle(), nullptr);
  ASSERT_NE(hiddenDialog.handle(), nullptr);
  EXPECT_EQ(cooperativeWindow(), mainWindow.handle()) << "a dialog beats the visible main window that owns it";
}

}  // namespace
}  // namespace vesk
