/*
 * Presses keys through the XTEST extension, loading libX11 and libXtst at run time instead of
 * linking against them. openKeyPresser builds a presser only when both libraries load, all four
 * functions resolve and the display opens. The presser then owns both libraries and the display
 * connection, and closes the connection when it is destroyed. programModule gives null here.
 */
#include <utility>

#include "platform/DynamicLibrary.h"
#include "standins/keyboard/KeyPresser.h"

namespace vesk::tools {

namespace {

// Declared but never defined, because only its pointer is passed to Xlib.
struct XDisplay;
using OpenDisplay = XDisplay* (*)(const char* name);
using CloseDisplay = int (*)(XDisplay* display);
using Flush = int (*)(XDisplay* display);
using FakeKeyEvent = int (*)(XDisplay* display, unsigned keyCode, int isPress, unsigned long delay);

// X servers with evdev number a key 8 above its scan code, which is the
// DirectInput key code.
constexpr unsigned kEvdevOffset = 8;

class XTestPresser final : public KeyPresser {
 public:
  XTestPresser(std::unique_ptr<platform::DynamicLibrary> x11, std::unique_ptr<platform::DynamicLibrary> xtest,
               XDisplay* display)
      : x11_(std::move(x11)), xtest_(std::move(xtest)), display_(display) {}
  // The symbol is known to resolve, since openKeyPresser refused to build a presser without it.
  ~XTestPresser() override { reinterpret_cast<CloseDisplay>(x11_->symbol("XCloseDisplay"))(display_); }
  XTestPresser(const XTestPresser&) = delete;
  XTestPresser& operator=(const XTestPresser&) = delete;

  bool pressKey(std::uint8_t key, bool down) override {
    auto fake = reinterpret_cast<FakeKeyEvent>(xtest_->symbol("XTestFakeKeyEvent"));
    auto flush = reinterpret_cast<Flush>(x11_->symbol("XFlush"));
    // For example, F12 (0x58, or 88) is sent as X key code 96. The press counts only if both the
    // fake event and the flush report success.
    return fake(display_, key + kEvdevOffset, down ? 1 : 0, 0) != 0 && flush(display_) != 0;
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> x11_;
  std::unique_ptr<platform::DynamicLibrary> xtest_;
  XDisplay* display_;
};

}  // namespace

std::unique_ptr<KeyPresser> openKeyPresser(const char* display) {
  auto x11 = std::make_unique<platform::DynamicLibrary>();
  auto xtest = std::make_unique<platform::DynamicLibrary>();
  // Either library failing to load means no presser, not a partly working one.
  if (!x11->open("libX11.so.6") || !xtest->open("libXtst.so.6")) return nullptr;
  auto open = reinterpret_cast<OpenDisplay>(x11->symbol("XOpenDisplay"));
  if (!open || !x11->symbol("XCloseDisplay") || !x11->symbol("XFlush") || !xtest->symbol("XTestFakeKeyEvent")) {
    return nullptr;
  }
  XDisplay* opened = open(display);
  if (!opened) return nullptr;
  // The libraries move into the presser, so they stay loaded as long as the display and the
  // function pointers are in use.
  return std::make_unique<XTestPresser>(std::move(x11), std::move(xtest), opened);
}

void* programModule() { return nullptr; }

}  // namespace vesk::tools
