/// The sysop's bank book on USER.LST: every record's balance read without a lock, a
/// record's balance set through the door's own commit, and zeroed records appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/user_record.hpp"

/// What the list shows of one record.
struct BankRow {
  uint64_t user = 0;        // the record's number: its offset / 1024
  unsigned present = 0;     // bytes of the record in the file: 1024, or fewer when cut short
  uint16_t banked = 0;      // minutes banked, when `present` reaches past them
  float extra_seconds = 0;  // the time adjustment, when `present` reaches past it
  bool has_banked = false;  // the banked field lies inside `present`
  bool has_extra = false;   // likewise the time adjustment
};

/// True when the list marks the record: more than 255 banked, cut short, or a time
/// adjustment that is not a finite number.
bool is_odd(const BankRow& row);

enum class ReadBookResult {
  read,
  unreadable,  // the file cannot be opened, or is no regular file
  replaced,    // the path named another file before the reading was done
};

/// Reads every record of the file at `path` in large steps, without a lock and without
/// writing: each record with minutes banked, or every record when `all`, and every odd one.
/// `total` is the minutes banked over the whole records, `banked_records` how many hold some.
ReadBookResult read_bank_book(const std::string& path, bool all, std::vector<BankRow>& rows,
                              uint64_t& total, uint64_t& banked_records);

/// The user numbers the door can address: a drop file's line 0 is 16 bits.
constexpr uint32_t MOST_USER_NUMBER = 65535;

/// How a change to USER.LST ended.
enum class ChangeResult {
  changed,      // done, and on the disk
  unchanged,    // add: the file held the record already, nothing appended
  no_record,    // set: the record does not lie wholly inside the file
  not_whole,    // add: the file's size is not a whole number of records
  busy,         // the lock was not had within the door's wait, or the file kept being replaced
  missing,      // the file is not there, or is no regular file
  not_written,  // the file could not be opened for writing, read, written or synced: what
                // was written is undone
};

/// Sets the minutes banked in record `user` of the file at `path`, whose name must be
/// USER.LST, through the door's commit: under the record's lock (waited for as a door
/// waits), on the record read afresh, written whole, synced or undone. Only that field
/// changes. `before` and `after` are the record as read and as saved.
ChangeResult set_banked_minutes(const std::string& path, uint16_t user, uint16_t minutes,
                                UserRecord& before, UserRecord& after);

/// Appends zeroed records until the file holds record `user`, under a lock over the whole
/// file (waited for as a door waits), synced, or cut back to its size when that fails;
/// `records` becomes the count of records the file holds after (or as found).
ChangeResult add_records(const std::string& path, uint16_t user, uint64_t& records);
