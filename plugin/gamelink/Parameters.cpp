#include "plugin/gamelink/Parameters.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "plugin/core/LogFile.h"

namespace vesk {

int parameterInt(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Accumulated as a negative number, whose range holds INT_MIN.
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 - (*text - '0');
    if (value < INT_MIN) return negative ? INT_MIN : INT_MAX;
  }
  if (negative) return static_cast<int>(value);
  return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

ClientId parameterClientId(const char* text) { return static_cast<ClientId>(parameterInt(text) & 0xFFFF); }

float parameterFloat(const char* text) {
  if (!text) return 0.0f;
  double value = std::strtod(text, nullptr);
  // Narrowing a finite double beyond the float range is undefined in C++.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value < 0 ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(value);
}

int refuseMissingParameter() {
  log("%s is not a number!", "(null)");
  return 0;
}

}  // namespace vesk
