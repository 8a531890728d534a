#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/DirectInputKeyboard_win.h"
#include "standins/keyboard/DirectInputStandIn_win.h"
#include "tests/support/LosableKeyboard.h"

namespace vesk::test {

namespace {

class DirectInputLosableKeyboard final : public LosableKeyboard {
 public:
  std::unique_ptr<KeyboardDevice> open() override {
    // DirectInput wants a module handle; this program links the plugin's
    // code directly, so it has none of its own.
    setModuleHandle(GetModuleHandleW(nullptr));
    std::unique_ptr<KeyboardDevice> device =
        openDirectInputKeyboard([this](IDirectInputDevice8W* real) { return standIn_.wrap(real); });
    // Cleared again once opened, so the handle is set only while the device is being opened.
    setModuleHandle(nullptr);
    return device;
  }
  void hold(const std::vector<std::uint8_t>& keys) override { standIn_.hold(keys); }
  void takeAway() override { standIn_.takeAway(); }
  void refuseAcquire(int count) override { standIn_.refuseAcquire(count); }
  void wake() override { standIn_.setEvent(); }
  int acquireCalls() const override { return standIn_.acquireCalls(); }

 private:
  tools::DirectInputStandIn standIn_;
};

}  // namespace

std::unique_ptr<LosableKeyboard> makeLosableKeyboard() { return std::make_unique<DirectInputLosableKeyboard>(); }

}  // namespace vesk::test
