#include <utility>

#include "platform/DynamicLibrary.h"
#include "plugin/core/LogFile.h"
#include "plugin/pushtotalk/KeyboardDevice.h"
#include "plugin/pushtotalk/X11KeyMap_posix.h"

namespace vesk {

namespace {

// libX11 is loaded at run time, so that the plugin loads where it is missing.
constexpr const char* kX11Library = "libX11.so.6";

struct XDisplay;  // Xlib's Display, only ever handled by pointer
using OpenDisplay = XDisplay* (*)(const char* name);
using QueryKeymap = int (*)(XDisplay* display, char keys[kX11KeymapBytes]);
using CloseDisplay = int (*)(XDisplay* display);

// The X server's key map is global: it holds the keys whichever window has
// the focus, as DirectInput's background mode does.
class X11Keyboard final : public KeyboardDevice {
 public:
  X11Keyboard(std::unique_ptr<platform::DynamicLibrary> library, XDisplay* display, QueryKeymap queryKeymap,
              CloseDisplay closeDisplay)
      : library_(std::move(library)), display_(display), queryKeymap_(queryKeymap), closeDisplay_(closeDisplay) {}
  ~X11Keyboard() override { closeDisplay_(display_); }
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool read(KeySnapshot& keys) override {
    char keymap[kX11KeymapBytes] = {};
    queryKeymap_(display_, keymap);
    snapshotFromX11Keymap(keymap, keys);
    return true;
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;  // closed after the display
  XDisplay* display_;
  QueryKeymap queryKeymap_;
  CloseDisplay closeDisplay_;
};

}  // namespace

// Without libX11 or an X server there is no keyboard to read; that is the
// first step failing, as when DirectInput cannot be created.
std::unique_ptr<KeyboardDevice> openSystemKeyboard() {
  auto library = std::make_unique<platform::DynamicLibrary>();
  OpenDisplay openDisplay = nullptr;
  QueryKeymap queryKeymap = nullptr;
  CloseDisplay closeDisplay = nullptr;
  if (library->open(kX11Library)) {
    openDisplay = reinterpret_cast<OpenDisplay>(library->symbol("XOpenDisplay"));
    queryKeymap = reinterpret_cast<QueryKeymap>(library->symbol("XQueryKeymap"));
    closeDisplay = reinterpret_cast<CloseDisplay>(library->symbol("XCloseDisplay"));
  }
  XDisplay* display = openDisplay && queryKeymap && closeDisplay ? openDisplay(nullptr) : nullptr;
  if (!display) {
    log("failed to initialize directInput8");
    return nullptr;
  }
  return std::make_unique<X11Keyboard>(std::move(library), display, queryKeymap, closeDisplay);
}

}  // namespace vesk
