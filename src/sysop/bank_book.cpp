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

// How many times a file found renamed over is opened again, as the commit does.
constexpr int kMostReopens = 3;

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

// Waits for the lock over the whole file as the commit waits for a record's.
enum class Locked { yes, busy, failed };
Locked lock_whole_file(HostFile& file, int& waited_ms) {
  for (;;) {
    switch (try_lock_whole_file(file)) {
      case LockResult::taken:
      case LockResult::unsupported:  // no lock is ever held there, by anyone
        return Locked::yes;
      case LockResult::failed:
        return Locked::failed;
      case LockResult::held:
        break;
    }
    if (waited_ms >= COMMIT_LOCK_WAIT_MS) return Locked::busy;
    keep_waiting(COMMIT_LOCK_STEP_MS);
    waited_ms += COMMIT_LOCK_STEP_MS;
  }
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
  int waited_ms = 0;
  for (int opens = 0; opens <= kMostReopens; ++opens) {
    HostFile file;
    switch (open_for_update(path, file)) {
      case OpenResult::opened:
        break;
      case OpenResult::missing:
        return ChangeResult::missing;
      case OpenResult::failed:
        return ChangeResult::not_written;
    }
    ChangeResult result = ChangeResult::not_written;
    bool replaced = false;
    switch (lock_whole_file(file, waited_ms)) {
      case Locked::yes:
        switch (check_still_named(path, file)) {
          case PathCheck::same:
            result = append_records(file, user, records);
            break;
          case PathCheck::other:
            replaced = true;
            result = ChangeResult::busy;
            break;
          case PathCheck::not_regular:
            result = ChangeResult::missing;
            break;
          case PathCheck::failed:
            break;
        }
        break;
      case Locked::busy:
        result = ChangeResult::busy;
        break;
      case Locked::failed:
        break;
    }
    close_file(file);  // lets the lock go
    if (!replaced) return result;
  }
  return ChangeResult::busy;
}
