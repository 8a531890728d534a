#include <windows.h>

#include "platform/LocalTime.h"

namespace vesk::platform {

LocalTime localTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace vesk::platform
