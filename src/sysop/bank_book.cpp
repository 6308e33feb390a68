// The list reads the file as it stands, in steps of many records, and never takes a lock:
// a sysop's look must not hold a caller's door off. Set goes through the door's own commit,
// so a door and the sysop never lose each other's change. Add takes a lock over the whole
// file, which also covers every record's lock byte, so no door commits while records are
// appended, and it appends whole zeroed records only.
#include "sysop/bank_book.hpp"

#include <algorithm>
#include <cmath>

#include "host/commit.hpp"
#include "host/drop_file.hpp"
#include "platform/clock.hpp"
#include "platform/file.hpp"

namespace {

constexpr unsigned kDepositedEnd = 734;  // the banked field ends here in a record
constexpr unsigned kExtraEnd = 876;      // and the time adjustment here
constexpr size_t kRecordsPerRead = 64;

BankRow row_of(uint64_t user, const unsigned char* bytes, unsigned present) {
  UserRecord record;
  std::copy(bytes, bytes + present, record.bytes);
  BankRow row;
  row.user = user;
  row.present = present;
  row.has_banked = present >= kDepositedEnd;
  row.has_extra = present >= kExtraEnd;
  if (row.has_banked) row.banked = deposited_minutes(record);
  if (row.has_extra) row.extra_seconds = extra_seconds(record);
  return row;
}

bool keep_waiting(int ms) {
  sleep_ms(ms);
  return true;  // the sysop's command has no caller to lose; Ctrl-C ends it, nothing written
}

struct SetContext {
  uint16_t minutes;
  UserRecord before;
};

bool set_minutes(UserRecord& record, void* context) {
  auto* set = static_cast<SetContext*>(context);
  set->before = record;
  set_deposited_minutes(record, set->minutes);
  return true;
}

// Under the lock, on the file the path names: the records appended, synced, or the file
// cut back to the size it had.
ChangeResult append_records(HostFile& file, uint16_t user, uint64_t& records) {
  if (file.size % USER_RECORD_BYTES != 0) return ChangeResult::not_whole;
  records = file.size / USER_RECORD_BYTES;
  if (records > user) return ChangeResult::unchanged;
  const uint64_t old_size = file.size;
  const uint64_t new_size = (uint64_t{user} + 1) * USER_RECORD_BYTES;
  if (new_size > file_size_limit()) return ChangeResult::not_written;  // not attempted
  if (append_zeros(file, new_size) && sync_file(file)) {
    records = user + uint64_t{1};
    return ChangeResult::changed;
  }
  truncate_file(file, old_size);
  sync_file(file);
  return ChangeResult::not_written;
}

struct AddContext {
  uint16_t user;
  uint64_t& records;
  ChangeResult result;
};

// The append as a change under the commit's lock over the whole file.
CommitOutcome append_under_lock(HostFile& file, void* context) {
  auto& add = *static_cast<AddContext*>(context);
  add.result = append_records(file, add.user, add.records);
  switch (add.result) {
    case ChangeResult::changed:
      return {CommitResult::committed, 0};
    case ChangeResult::not_written:
      return {CommitResult::not_written, file.error};
    default:  // nothing to append, or a file of no whole records: nothing written
      return {CommitResult::refused, 0};
  }
}

}  // namespace

bool is_odd(const BankRow& row) {
  return row.present < USER_RECORD_BYTES || (row.has_banked && row.banked > 255) ||
         (row.has_extra && !std::isfinite(row.extra_seconds));
}

ReadBookResult read_bank_book(const std::string& path, bool all, std::vector<BankRow>& rows,
                              uint64_t& total, uint64_t& banked_records) {
  rows.clear();
  total = 0;
  banked_records = 0;
  std::vector<unsigned char> chunk(kRecordsPerRead * USER_RECORD_BYTES);
  FileId first;
  for (uint64_t user = 0;; user += kRecordsPerRead) {
    FileId id;
    long got =
        read_file_at(path.c_str(), user * USER_RECORD_BYTES, chunk.data(), chunk.size(), &id);
    if (got < 0) return user == 0 ? ReadBookResult::unreadable : ReadBookResult::replaced;
    if (user == 0) first = id;
    if (!same_file(first, id)) return ReadBookResult::replaced;
    auto bytes = static_cast<size_t>(got);
    for (size_t at = 0; at < bytes; at += USER_RECORD_BYTES) {
      auto present = static_cast<unsigned>(std::min<size_t>(USER_RECORD_BYTES, bytes - at));
      BankRow row = row_of(user + at / USER_RECORD_BYTES, chunk.data() + at, present);
      if (present == USER_RECORD_BYTES) {
        total += row.banked;
        if (row.banked != 0) ++banked_records;
      }
      if (all || row.banked != 0 || is_odd(row)) rows.push_back(row);
    }
    if (bytes < chunk.size()) return ReadBookResult::read;
  }
}

ChangeResult set_banked_minutes(const std::string& path, uint16_t user, uint16_t minutes,
                                UserRecord& before, UserRecord& after) {
  DropInfo drop;
  drop.user_number = user;
  drop.data_dir = path.substr(0, path.size() - std::string("USER.LST").size());
  FileId user_list;
  // A look first, for a plain answer when the record is not there at all; the commit
  // decides on what it reads under the lock.
  switch (load_user_record(drop, before, user_list)) {
    case LoadResult::loaded:
      break;
    case LoadResult::not_found:
      return ChangeResult::missing;
    case LoadResult::no_record:
      return ChangeResult::no_record;
  }
  SetContext set{minutes, {}};
  const CommitHooks hooks{set_minutes, &set, keep_waiting};
  switch (commit_record(drop, file_size_limit(), hooks, after, user_list).result) {
    case CommitResult::committed:
      before = set.before;
      return ChangeResult::changed;
    case CommitResult::busy:
      return ChangeResult::busy;
    case CommitResult::missing:
      return ChangeResult::missing;
    case CommitResult::refused:
    case CommitResult::not_written:
    case CommitResult::caller_gone:
      break;
  }
  return ChangeResult::not_written;
}

ChangeResult add_records(const std::string& path, uint16_t user, uint64_t& records) {
  AddContext add{user, records, ChangeResult::not_written};
  FileId found;
  switch (
      change_under_lock(path, {true, 0}, keep_waiting, {append_under_lock, &add}, found).result) {
    case CommitResult::committed:
    case CommitResult::refused:  // the file was looked at under the lock: its own verdict
      return add.result;
    case CommitResult::busy:
      return ChangeResult::busy;
    case CommitResult::missing:
      return ChangeResult::missing;
    case CommitResult::not_written:
    case CommitResult::caller_gone:
      break;
  }
  return ChangeResult::not_written;
}
