/*
 * Off Windows, every call gives a fresh FakeKeyboard.
 */
#include "tests/support/FakeKeyboard.h"
#include "tests/support/LosableKeyboard.h"

namespace vesk::test {

std::unique_ptr<LosableKeyboard> makeLosableKeyboard() { return std::make_unique<FakeKeyboard>(); }

}  // namespace vesk::test
