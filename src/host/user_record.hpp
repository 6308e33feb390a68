/// The caller's 1024-byte record in the host's USER.LST, and the three fields the door uses.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.hpp"

constexpr unsigned USER_RECORD_BYTES = 1024;

/// One record of USER.LST, held as its raw bytes; every byte the door does not use is
/// written back as it was read.
struct UserRecord {
  unsigned char bytes[USER_RECORD_BYTES] = {};
};

/// The caller's record, loaded once per visit.
extern UserRecord user_record;

/// Minutes the caller has banked (offset 732, 16-bit little-endian).
uint16_t deposited_minutes(const UserRecord& record);
void set_deposited_minutes(UserRecord& record, uint16_t minutes);

/// Seconds online today (offset 868, IEEE single, little-endian); never changed.
float seconds_on_today(const UserRecord& record);

/// The caller's time adjustment in seconds (offset 872, IEEE single, little-endian).
float extra_seconds(const UserRecord& record);
void set_extra_seconds(UserRecord& record, float seconds);

/// The path of USER.LST: the drop file's data directory followed by "USER.LST".
std::string user_list_path();

/// Loads the caller's record; ends the program when USER.LST cannot be opened or
/// does not hold the whole record.
void load_user_record();

/// Opens USER.LST for the save of a confirmed transaction, before anything is logged;
/// ends the program when it is missing or may not be written.
UpdateFile open_user_list_for_save();

/// Writes the caller's record back through `file` and closes it; ends the program when
/// that fails.
void save_user_record(UpdateFile& file);
