// The whole-minute limit of a deposit, for any time left a drop file can give.
#include "door/transactions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(WholeMinutes, TruncatesAndStaysDefinedForAnyValue) {
  struct Case { double seconds; unsigned minutes; };
  const Case cases[] = {
      {1800, 30}, {1799, 29}, {59.9 * 60, 59}, {59.99, 0}, {60, 1}, {0, 0}, {-1, 0}, {-1e30, 0},
      {3932100, 65535}, {1e30, 65536}, {std::numeric_limits<double>::infinity(), 65536},
      {-std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_minutes(c.seconds), c.minutes) << c.seconds;
}
