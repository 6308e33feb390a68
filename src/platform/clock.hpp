/// The local time of day, from the system clock in the system's (or TZ's) time zone.
#pragma once

/// Minutes since local midnight: hour × 60 + minute.
int local_minutes_since_midnight();
