/// Deposits and withdrawals: moving whole minutes between this visit and the caller's account.
#pragma once

/// Asks for an amount and a confirmation, then banks that many minutes of this visit.
void deposit_minutes();

/// Asks for an amount and a confirmation, then gives that many banked minutes back.
void withdraw_minutes();

/// Whole minutes in `seconds`, truncated; none for a negative or undefined time, and
/// at most 65536, more than any amount can ask for.
unsigned whole_minutes(double seconds);
