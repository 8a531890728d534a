#include "tests/support/FakeKeyboard.h"
#include "tests/support/LosableKeyboard.h"

namespace vesk::test {

namespace {

class FakeLosableKeyboard final : public LosableKeyboard {
 public:
  std::unique_ptr<KeyboardDevice> open() override { return keyboard_.device(); }
  void hold(const std::vector<std::uint8_t>& keys) override { keyboard_.hold(keys); }
  void takeAway() override { keyboard_.takeAway(); }
  void refuseAcquire(int count) override { keyboard_.refuseAcquire(count); }
  void wake() override { keyboard_.wake(); }
  int acquireCalls() const override { return keyboard_.acquireCalls(); }

 private:
  FakeKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<LosableKeyboard> makeLosableKeyboard() { return std::make_unique<FakeLosableKeyboard>(); }

}  // namespace vesk::test
