#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/DynamicLibrary.h"
#include "plugin/core/LogFile.h"
#include "plugin/pushtotalk/KeyboardDevice.h"
#include "plugin/pushtotalk/X11Keyboard_posix.h"
#include "plugin/pushtotalk/X11KeyMap_posix.h"

namespace vesk {

namespace {

// libX11 and libXi are loaded at run time, so that the plugin loads where
// they are missing.
constexpr const char* kX11Library = "libX11.so.6";
constexpr const char* kXInputLibrary = "libXi.so.6";

// The parts of Xlib and of the XInput 2 client library that the reader
// uses, as their C interfaces define them.
struct XDisplay;  // Xlib's Display, only ever handled by pointer
using XWindow = unsigned long;
union XEventStorage {  // Xlib's XEvent: room for any event
  int type;
  long pad[24];
};
struct XInputEventMask {
  int deviceId;
  int maskLength;  // bytes
  unsigned char* mask;
};
constexpr int kXInputAllMasterDevices = 1;
constexpr int kXInputRawKeyPress = 13;
constexpr int kXInputRawKeyRelease = 14;
constexpr int kXSuccess = 0;
// Raw events reach every client whatever the focus or a grab from XInput
// 2.1 on; 2.0 sends them only to the client that grabs the keyboard.
constexpr int kXInputMajor = 2;
constexpr int kXInputMinor = 1;

using OpenDisplay = XDisplay* (*)(const char* name);
using QueryKeymap = int (*)(XDisplay* display, char keys[kX11KeymapBytes]);
using CloseDisplay = int (*)(XDisplay* display);
using QueryExtension = int (*)(XDisplay* display, const char* name, int* opcode, int* event, int* error);
using DefaultRootWindow = XWindow (*)(XDisplay* display);
using ConnectionNumber = int (*)(XDisplay* display);
using Pending = int (*)(XDisplay* display);
using NextEvent = int (*)(XDisplay* display, XEventStorage* event);
using Sync = int (*)(XDisplay* display, int discard);
using XInputQueryVersion = int (*)(XDisplay* display, int* major, int* minor);
using XInputSelectEvents = int (*)(XDisplay* display, XWindow window, XInputEventMask* masks, int count);

template <typename Function>
Function symbolOf(const platform::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<Function>(library.symbol(name));
}

struct Xlib {
  OpenDisplay openDisplay;
  QueryKeymap queryKeymap;
  CloseDisplay closeDisplay;
  QueryExtension queryExtension;
  DefaultRootWindow defaultRootWindow;
  ConnectionNumber connectionNumber;
  Pending pending;
  NextEvent nextEvent;
  Sync sync;

  explicit Xlib(const platform::DynamicLibrary& library)
      : openDisplay(symbolOf<OpenDisplay>(library, "XOpenDisplay")),
        queryKeymap(symbolOf<QueryKeymap>(library, "XQueryKeymap")),
        closeDisplay(symbolOf<CloseDisplay>(library, "XCloseDisplay")),
        queryExtension(symbolOf<QueryExtension>(library, "XQueryExtension")),
        defaultRootWindow(symbolOf<DefaultRootWindow>(library, "XDefaultRootWindow")),
        connectionNumber(symbolOf<ConnectionNumber>(library, "XConnectionNumber")),
        pending(symbolOf<Pending>(library, "XPending")),
        nextEvent(symbolOf<NextEvent>(library, "XNextEvent")),
        sync(symbolOf<Sync>(library, "XSync")) {}

  bool complete() const {
    return openDisplay && queryKeymap && closeDisplay && queryExtension && defaultRootWindow && connectionNumber &&
           pending && nextEvent && sync;
  }
};

// Asks the X server for raw key events on the root window. False, with
// nothing selected, when the server or the client library lacks XInput 2.1.
bool selectRawKeyEvents(const Xlib& x, XDisplay* display, const platform::DynamicLibrary& xinput) {
  auto queryVersion = symbolOf<XInputQueryVersion>(xinput, "XIQueryVersion");
  auto selectEvents = symbolOf<XInputSelectEvents>(xinput, "XISelectEvents");
  int opcode = 0, event = 0, error = 0;
  if (!queryVersion || !selectEvents || !x.queryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    return false;
  }
  int major = kXInputMajor, minor = kXInputMinor;
  if (queryVersion(display, &major, &minor) != kXSuccess || major < kXInputMajor ||
      (major == kXInputMajor && minor < kXInputMinor)) {
    return false;
  }
  unsigned char bits[4] = {};
  for (int type : {kXInputRawKeyPress, kXInputRawKeyRelease}) bits[type / 8] |= static_cast<unsigned char>(1u << (type % 8));
  XInputEventMask mask{kXInputAllMasterDevices, sizeof bits, bits};
  if (selectEvents(display, x.defaultRootWindow(display), &mask, 1) != kXSuccess) return false;
  x.sync(display, 0);
  return true;
}

// The X server's key map is global: it holds the keys whichever window has
// the focus, as DirectInput's background mode does. With raw key events the
// map is read again after each batch of them, so that a key pressed on any
// keyboard, released or not, reads as the server has it. A read never
// fails: when the X server goes away, Xlib ends the process in the first
// call after (its I/O error handler, or its exit handler when a handler of
// the host's returns), so no key can stay down in a reader that lives on.
class X11Keyboard final : public KeyboardDevice {
 public:
  X11Keyboard(std::unique_ptr<platform::DynamicLibrary> x11, std::unique_ptr<platform::DynamicLibrary> xinput,
              const Xlib& x, XDisplay* display, int interruptFd)
      : x11_(std::move(x11)), xinput_(std::move(xinput)), x_(x), display_(display), interruptFd_(interruptFd) {}
  // The display first: closing it runs the XInput library's hooks.
  ~X11Keyboard() override {
    x_.closeDisplay(display_);
    if (interruptFd_ >= 0) close(interruptFd_);
  }
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool read(KeySnapshot& keys) override {
    // Only that keys changed matters; the key map below says which.
    XEventStorage event;
    while (x_.pending(display_) > 0) x_.nextEvent(display_, &event);
    char keymap[kX11KeymapBytes] = {};
    x_.queryKeymap(display_, keymap);
    snapshotFromX11Keymap(keymap, keys);
    return true;
  }

  bool announcesChanges() const override { return interruptFd_ >= 0; }

  void waitForChange(std::chrono::milliseconds limit) override {
    // Events that Xlib read along with the last reply wait in its queue,
    // not on the connection.
    if (x_.pending(display_) > 0) return;
    pollfd watched[] = {{x_.connectionNumber(display_), POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    const int timeout = limit == kNoWaitLimit ? -1 : static_cast<int>(std::min<long long>(limit.count(), INT_MAX));
    while (::poll(watched, 2, timeout) < 0 && errno == EINTR) {
    }
  }

  void interrupt() override {
    if (interruptFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(interruptFd_, &one, sizeof one);
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> x11_;  // closed after the display
  std::unique_ptr<platform::DynamicLibrary> xinput_;
  Xlib x_;
  XDisplay* display_;
  int interruptFd_;  // -1: no raw key events, the reader polls
};

}  // namespace

// Without libX11 or an X server there is no keyboard to read; that is the
// first step failing, as when DirectInput cannot be created.
std::unique_ptr<KeyboardDevice> openX11Keyboard(const char* xinputLibrary) {
  auto x11 = std::make_unique<platform::DynamicLibrary>();
  x11->open(kX11Library);
  Xlib x(*x11);
  XDisplay* display = x11->isOpen() && x.complete() ? x.openDisplay(nullptr) : nullptr;
  if (!display) {
    log("failed to initialize directInput8");
    return nullptr;
  }
  auto xinput = std::make_unique<platform::DynamicLibrary>();
  int interruptFd = -1;
  if (xinput->open(xinputLibrary) && selectRawKeyEvents(x, display, *xinput)) {
    interruptFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  if (interruptFd < 0) {
    log("No XInput 2 raw key events: reading the keyboard every 100 ms");
  }
  return std::make_unique<X11Keyboard>(std::move(x11), std::move(xinput), x, display, interruptFd);
}

std::unique_ptr<KeyboardDevice> openSystemKeyboard() { return openX11Keyboard(kXInputLibrary); }

}  // namespace vesk
