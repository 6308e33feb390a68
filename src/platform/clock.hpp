/// The clocks: the local time of day, in the system's (or TZ's) time zone, and a clock
/// for how long the visit has lasted.
#pragma once

#include <cstdint>

/// Minutes since local midnight: hour × 60 + minute.
int local_minutes_since_midnight();

/// Milliseconds on the monotonic clock, which no change of the system time moves.
int64_t monotonic_ms();
