/// Deposits and withdrawals: moving whole minutes between this visit and the caller's account.
#pragma once

#include <cstdint>

#include "door/visit.hpp"

/// How a transaction ended.
enum class TransactionEnd {
  menu,              // back to the menu, whether minutes moved or not
  caller_gone,       // the caller hung up in the middle of it
  user_list_failed,  // USER.LST could not be saved: its line is printed, the visit is over
};

/// Asks for an amount and a confirmation, then banks that many minutes of this visit.
TransactionEnd deposit_minutes(Visit& visit);

/// Asks for an amount and a confirmation, then gives that many banked minutes back.
TransactionEnd withdraw_minutes(Visit& visit);

/// The visit's time left now: its seconds left less a minute for every whole minute
/// since the visit began.
double time_left_now(const Visit& visit);

/// `seconds_left` less 60 seconds for every whole minute in `visit_ms`.
double time_left(double seconds_left, int64_t visit_ms);

/// Whole minutes in `seconds`, truncated; none for a negative or undefined time, and
/// at most 65536, more than any amount can ask for.
unsigned whole_minutes(double seconds);
