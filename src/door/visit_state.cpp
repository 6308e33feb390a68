// The time left counts down with the visit, a minute for every whole minute on the
// monotonic clock, which no change of the system time moves.
#include "door/visit_state.hpp"

#include "common/convert.hpp"
#include "platform/clock.hpp"

double time_left_now(const Visit& visit) {
  return time_left(visit.seconds_left, monotonic_ms() - visit.started_ms);
}

double time_left(double seconds_left, int64_t visit_ms) {
  int64_t minutes = visit_ms / 60000;
  return seconds_left - static_cast<double>(minutes) * double{SECONDS_PER_MINUTE};
}

unsigned whole_minutes(double seconds) {
  long double minutes = static_cast<long double>(seconds) / SECONDS_PER_MINUTE;
  if (!(minutes >= 1)) return 0;  // negative, under a minute, or not a number
  if (minutes >= 65536) return 65536;
  return static_cast<unsigned>(minutes);
}
