// USER.LST access: the record of user n is the 1024 bytes at n × 1024.
#include "host/user_record.hpp"

#include <cstring>

#include "platform/file.hpp"

namespace {

constexpr unsigned kDepositedAt = 732;
constexpr unsigned kSecondsOnTodayAt = 868;
constexpr unsigned kExtraSecondsAt = 872;

uint32_t read_u32(const UserRecord& record, unsigned at) {
  const unsigned char* b = record.bytes + at;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void write_u32(UserRecord& record, unsigned at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    record.bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

float read_float(const UserRecord& record, unsigned at) {
  uint32_t bits = read_u32(record, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

uint16_t deposited_minutes(const UserRecord& record) {
  return static_cast<uint16_t>(record.bytes[kDepositedAt] | record.bytes[kDepositedAt + 1] << 8);
}

void set_deposited_minutes(UserRecord& record, uint16_t minutes) {
  record.bytes[kDepositedAt] = static_cast<unsigned char>(minutes);
  record.bytes[kDepositedAt + 1] = static_cast<unsigned char>(minutes >> 8);
}

float seconds_on_today(const UserRecord& record) { return read_float(record, kSecondsOnTodayAt); }

float extra_seconds(const UserRecord& record) { return read_float(record, kExtraSecondsAt); }

void set_extra_seconds(UserRecord& record, float seconds) {
  uint32_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  write_u32(record, kExtraSecondsAt, bits);
}

std::string user_list_path(const DropInfo& drop) { return drop.data_dir + "USER.LST"; }

uint64_t record_offset(const DropInfo& drop) {
  return uint64_t{drop.user_number} * USER_RECORD_BYTES;
}

LoadResult load_user_record(const DropInfo& drop, UserRecord& record, FileId& user_list) {
  long got = read_file_at(user_list_path(drop).c_str(), record_offset(drop), record.bytes,
                          USER_RECORD_BYTES, &user_list);
  if (got < 0) return LoadResult::not_found;
  // A record cut short by the end of the file would be saved back past that end.
  if (got < static_cast<long>(USER_RECORD_BYTES)) return LoadResult::no_record;
  return LoadResult::loaded;
}
