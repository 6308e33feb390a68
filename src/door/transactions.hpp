/// Deposits and withdrawals: moving whole minutes between this visit and the caller's account.
#pragma once

#include <cstdint>

/// Asks for an amount and a confirmation, then banks that many minutes of this visit.
void deposit_minutes();

/// Asks for an amount and a confirmation, then gives that many banked minutes back.
void withdraw_minutes();

/// Starts the clock of the visit's time left; call once, as the visit begins.
void start_visit_clock();

/// The visit's time left now: the drop file's, moved by the transactions, less a minute
/// for every whole minute since the visit began.
double seconds_left_now();

/// `seconds_left` less 60 seconds for every whole minute in `visit_ms`.
double time_left(double seconds_left, int64_t visit_ms);

/// Whole minutes in `seconds`, truncated; none for a negative or undefined time, and
/// at most 65536, more than any amount can ask for.
unsigned whole_minutes(double seconds);
