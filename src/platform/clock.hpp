/// The clocks: the local time of day, in the system's (or TZ's) time zone, and a clock
/// for how long the visit has lasted.
#pragma once

#include <cstdint>

/// Reads the time zone (TZ's, or the system's file) now, so that no later clock reads a file.
void load_time_zone();

/// Minutes since local midnight: hour × 60 + minute.
int local_minutes_since_midnight();

/// Milliseconds on the monotonic clock, which no change of the system time moves.
int64_t monotonic_ms();

/// Sleeps for `ms` milliseconds, outside any visit (a visit waits through its console).
void sleep_ms(int ms);
