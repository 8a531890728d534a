#pragma once

namespace vesk::platform {

struct LocalTime {
  int hour;
  int minute;
  int second;
  int millisecond;
};

// The wall-clock time in the local time zone.
LocalTime localTimeNow();

}  // namespace vesk::platform
