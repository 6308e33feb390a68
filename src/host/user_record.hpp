/// The caller's 1024-byte record in the host's USER.LST, and the three fields the door uses.
#pragma once

#include <cstdint>
#include <string>

#include "host/drop_file.hpp"
#include "platform/file.hpp"

constexpr unsigned USER_RECORD_BYTES = 1024;

/// One record of USER.LST, held as its raw bytes; every byte the door does not use is
/// written back as it was read.
struct UserRecord {
  unsigned char bytes[USER_RECORD_BYTES] = {};
};

/// Minutes the caller has banked (offset 732, 16-bit little-endian).
uint16_t deposited_minutes(const UserRecord& record);
void set_deposited_minutes(UserRecord& record, uint16_t minutes);

/// Seconds online today (offset 868, IEEE single, little-endian); never changed.
float seconds_on_today(const UserRecord& record);

/// The caller's time adjustment in seconds (offset 872, IEEE single, little-endian).
float extra_seconds(const UserRecord& record);
void set_extra_seconds(UserRecord& record, float seconds);

/// The path of USER.LST: the drop file's data directory followed by "USER.LST".
std::string user_list_path(const DropInfo& drop);

/// Where the caller's record starts in USER.LST: the user number times 1024.
uint64_t record_offset(const DropInfo& drop);

enum class LoadResult { loaded, not_found, no_record };

/// Loads the caller's record, and notes in `user_list` which file USER.LST was: not found
/// when USER.LST cannot be opened, no record when the file does not hold the whole record.
LoadResult load_user_record(const DropInfo& drop, UserRecord& record, FileId& user_list);

/// Opens USER.LST for a transaction's commit, before anything is read, written or logged.
OpenResult open_user_list(const DropInfo& drop, HostFile& file);

/// One attempt, without waiting, at the caller's record's lock: a lock that only Zelvorin
/// doors take, on a byte of its own far past the end of any real USER.LST, so that doors of
/// different callers never wait for each other and no other program's lock is touched.
LockResult lock_user_record(const DropInfo& drop, const HostFile& file);

/// Reads the caller's record afresh; false when the file no longer holds all of it.
bool reread_user_record(const DropInfo& drop, const HostFile& file, UserRecord& record);

/// Writes the whole record back in place and waits until it is on the disk. False, with
/// nothing written, when it would reach past the end of the file or past `size_limit`;
/// false too when the write or the sync fails.
bool save_user_record(const DropInfo& drop, const UserRecord& record, const HostFile& file,
                      uint64_t size_limit);

/// Closes USER.LST after the commit, which releases the record's lock.
void close_user_list(HostFile& file);
