// The visit's clock against the system's monotonic clock.
#include "platform/clock.hpp"

#include <gtest/gtest.h>
#include <time.h>

namespace {

int64_t system_monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Read between two readings of CLOCK_MONOTONIC, a millisecond apart, across a couple of
// seconds: every reading lies between its neighbours, whatever the millisecond within
// the second, and none goes back.
TEST(MonotonicClock, KeepsToTheSystemsMonotonicClockAndNeverGoesBack) {
  const int64_t start = system_monotonic_ms();
  int64_t last = 0;
  int readings = 0;
  for (int64_t before = start; before - start < 2200; before = system_monotonic_ms()) {
    int64_t now = monotonic_ms();
    int64_t after = system_monotonic_ms();
    ASSERT_LE(before, now) << "reading " << readings;
    ASSERT_LE(now, after) << "reading " << readings;
    ASSERT_GE(now, last) << "reading " << readings;
    last = now;
    ++readings;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace
