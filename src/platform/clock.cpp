// Local time through the C library, which honours TZ.
#include "platform/clock.hpp"

#include <time.h>

int local_minutes_since_midnight() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_hour * 60 + local.tm_min;
}
