/*
 * Gives local time from the Windows clock, and a wall-clock stamp counted in FILETIME's epoch;
 * localTimeAt turns such a stamp back into local time through FILETIME.
 */
#include <windows.h>

#include "platform/LocalTime.h"

namespace vesk::platform {

LocalTime localTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// FILETIME counts 100 ns since 1601.
std::int64_t wallClockMilliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two 32-bit halves into one tick count; dividing by 10000 turns 100 ns ticks into
  // milliseconds.
  const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000);
}

LocalTime localTimeAt(std::int64_t wallClockMilliseconds) {
  const auto ticks = static_cast<std::uint64_t>(wallClockMilliseconds) * 10000;
  FILETIME universal{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local;
  SYSTEMTIME time{};
  // When either conversion fails, the current local time is returned instead.
  if (!FileTimeToLocalFileTime(&universal, &local) || !FileTimeToSystemTime(&local, &time)) return localTimeNow();
  return {time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
}

}  // namespace vesk::platform
