// The visit's clock: it never goes back, and it counts real milliseconds.
#include "platform/clock.hpp"

#include <gtest/gtest.h>
#include <time.h>

TEST(MonotonicClock, NeverGoesBackAndCountsMilliseconds) {
  int64_t last = monotonic_ms();
  for (int reading = 0; reading < 10000; ++reading) {
    int64_t now = monotonic_ms();
    ASSERT_GE(now, last) << "reading " << reading;
    last = now;
  }
  // A pause of 20 ms shows as at least 20 ms, and not as seconds.
  int64_t before = monotonic_ms();
  struct timespec pause = {0, 20 * 1000000};
  nanosleep(&pause, nullptr);
  int64_t waited = monotonic_ms() - before;
  EXPECT_GE(waited, 20);
  EXPECT_LT(waited, 2000);
}
