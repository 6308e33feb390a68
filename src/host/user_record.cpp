// USER.LST access: the record of user n is the 1024 bytes at n × 1024.
#include "host/user_record.hpp"

#include <cstring>

#include "host/drop_file.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

UserRecord user_record;

namespace {

constexpr unsigned kDepositedAt = 732;
constexpr unsigned kSecondsOnTodayAt = 868;
constexpr unsigned kExtraSecondsAt = 872;

uint32_t read_u32(const UserRecord& record, unsigned at) {
  const unsigned char* b = record.bytes + at;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void write_u32(UserRecord& record, unsigned at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) record.bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

float read_float(const UserRecord& record, unsigned at) {
  uint32_t bits = read_u32(record, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t record_offset() { return uint64_t{drop_info.user_number} * USER_RECORD_BYTES; }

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

std::string user_list_path() { return drop_info.data_dir + "USER.LST"; }

void load_user_record() {
  std::string path = user_list_path();
  long got = read_file_at(path, record_offset(), user_record.bytes, USER_RECORD_BYTES);
  if (got < 0) fatal(0, "%s not found.\r\n", path.c_str());
  // A record cut short by the end of the file would be saved back past that end.
  if (got < static_cast<long>(USER_RECORD_BYTES))
    fatal(0, "No record for user %u in %s.\r\n", unsigned{drop_info.user_number}, path.c_str());
}

UpdateFile open_user_list_for_save() {
  std::string path = user_list_path();
  UpdateFile file;
  switch (open_for_update(path, file)) {
    case OpenResult::opened: break;
    case OpenResult::missing: fatal(0, "%s not found.\r\n", path.c_str());
    case OpenResult::not_writable: fatal(0, "Can't write %s.\r\n", path.c_str());
  }
  return file;
}

void save_user_record(UpdateFile& file) {
  if (!write_and_close(file, record_offset(), user_record.bytes, USER_RECORD_BYTES))
    fatal(0, "Can't write %s.\r\n", user_list_path().c_str());
}
