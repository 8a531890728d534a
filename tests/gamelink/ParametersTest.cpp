/*
 * Checks how parameter texts become numbers. Integers skip leading blanks, take one sign and stop
 * at the first non-digit; they read 0 when no digit comes and clamp to the int range. Client ids
 * keep that integer's low 16 bits, and floats stop where the number ends and turn infinite past
 * the float range.
 */
#include "plugin/gamelink/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk {
namespace {

TEST(ParametersTest, IntegersAreReadLenientlyAndSaturate) {
  struct Case {
    const char* text;
    int value;
  };
  // "2147483648" is one past the int maximum and clamps to it; the minimum is written as
  // -2147483647 - 1 because 2147483648 alone is no int literal.
  const Case cases[] = {
      {"7", 7},
      {"  42", 42},
      {"\t-3", -3},
      {"+5", 5},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"1.9", 1},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parameterInt(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(ParametersTest, ClientIdsAreTheLowSixteenBits) {
  struct Case {
    const char* text;
    ClientId id;
  };
  // 65541 is 65536 + 5, so 5 remains; -1 wraps to 65535.
  const Case cases[] = {{"5", 5}, {"65541", 5}, {"65536", 0}, {"65535", 65535}, {"-1", 65535}, {"x", 0}};
  for (const Case& c : cases) EXPECT_EQ(parameterClientId(c.text), c.id) << c.text;
}

TEST(ParametersTest, FloatsAreReadAsDoublesAndNarrowed) {
  struct Case {
    const char* text;
    float value;
  };
  const Case cases[] = {
      {"1.5", 1.5f},  {" -0.25", -0.25f}, {"3", 3.0f},      {"2.5xyz", 2.5f}, {"abc", 0.0f},
      {"", 0.0f},     {"1e3", 1000.0f},   {"0.1", 0.1f},    {nullptr, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(parameterFloat(c.text), c.value) << (c.text ? c.text : "(null)");
  // 1e300 fits a double but not a float, so narrowing gives infinity.
  EXPECT_EQ(parameterFloat("1e300"), HUGE_VALF);
  EXPECT_EQ(parameterFloat("-1e300"), -HUGE_VALF);
}

}  // namespace
}  // namespace vesk
