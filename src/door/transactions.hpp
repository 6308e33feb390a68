/// Deposits and withdrawals: moving whole minutes between this visit and the caller's account.
#pragma once

#include "door/visit_state.hpp"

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
