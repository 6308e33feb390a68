/// The sysop's bank command, zelvorin-bank: its command line, its commands, the one line
/// each failure prints and the exit status.
#pragma once

/// The exit statuses, each documented in the manual page.
enum BankStatus {
  BANK_OK = 0,         // done (add-records: also when the record was there already)
  BANK_REFUSED = 1,    // nothing changed: no such record, minutes out of range, USER.LST
                       // not writable or not a whole number of records
  BANK_USAGE = 2,      // the command line is wrong
  BANK_NOT_FOUND = 3,  // USER.LST is not there, no regular file, or not readable
  BANK_BUSY = 4,       // a door or the host held the lock through the whole wait
};

/// Runs the command line; returns the exit status.
int run_bank(int argc, char** argv);
