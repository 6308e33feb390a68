// Local time through the C library, which honours TZ; elapsed time from CLOCK_MONOTONIC.
#include "platform/clock.hpp"

#include <time.h>

// localtime_r reads the zone only where no tzset came before it.
void load_time_zone() { tzset(); }

int local_minutes_since_midnight() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_hour * 60 + local.tm_min;
}

int64_t monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
