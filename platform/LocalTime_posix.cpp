/*
 * Reads the real-time clock as local hour, minute, second and millisecond; the wall-clock stamp
 * counts milliseconds since the Unix epoch, and localTimeAt turns such a stamp back into local
 * time.
 */
#include <ctime>

#include "platform/LocalTime.h"

namespace vesk::platform {

LocalTime localTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

std::int64_t wallClockMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

LocalTime localTimeAt(std::int64_t wallClockMilliseconds) {
  const time_t seconds = static_cast<time_t>(wallClockMilliseconds / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  // The remainder keeps the milliseconds: a stamp ending in 1234 gives second 1 through
  // localtime_r and millisecond 234.
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(wallClockMilliseconds % 1000)};
}

}  // namespace vesk::platform
