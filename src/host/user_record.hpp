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
