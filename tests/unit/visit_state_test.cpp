// The whole-minute limit of a deposit, for any time left a drop file can give.
#include "door/visit_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(WholeMinutes, TruncatesAndStaysDefinedForAnyValue) {
  struct Case {
    double seconds;
    unsigned minutes;
  };
  const Case cases[] = {
      {1800, 30},
      {1799, 29},
      {59.9 * 60, 59},
      {59.99, 0},
      {60, 1},
      {0, 0},
      {-1, 0},
      {-1e30, 0},
      {3932100, 65535},
      {1e30, 65536},
      {std::numeric_limits<double>::infinity(), 65536},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_minutes(c.seconds), c.minutes) << c.seconds;
}

// The time left counts down a minute for every whole minute the visit has lasted.
TEST(TimeLeft, LosesAMinuteForEachWholeMinuteOfTheVisit) {
  struct Case {
    double seconds_left;
    int64_t visit_ms;
    double now;
  };
  const Case cases[] = {
      {1800, 0, 1800},      {1800, 59999, 1800},    {1800, 60000, 1740},
      {1800, 119999, 1740}, {1800, 29 * 60000, 60}, {1799.5, 60000, 1739.5},
      {30, 60000, -30},     {-90, 120000, -210},    {1800, 90 * 60000, -3600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_left(c.seconds_left, c.visit_ms), c.now) << c.seconds_left << " " << c.visit_ms;
}
