#pragma once

#include <cstdint>

namespace vesk::platform {

struct LocalTime {
  int hour;
  int minute;
  int second;
  int millisecond;
};

// The wall-clock time in the local time zone.
LocalTime localTimeNow();

// The wall clock in milliseconds since the platform's epoch, read without a
// lock, allocation or I/O (the audio thread stamps its log lines so); and
// such a moment in the local time zone, read later on another thread.
std::int64_t wallClockMilliseconds();
LocalTime localTimeAt(std::int64_t wallClockMilliseconds);

}  // namespace vesk::platform
