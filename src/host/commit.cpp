// The commit keeps USER.LST whole whatever happens around it: it writes only under the
// caller's lock (or on a file system that takes no locks at all), only to the file the
// path names once it holds the lock, and only a record read under that lock. When the
// write or the sync fails it writes the record's old bytes back and syncs them: the file is
// then as it was, unless that undo's own write fails too. The file then keeps what the first
// write put there (the whole change when only the sync failed, or the part of it a write cut
// short left), which may or may not be on the disk, and the commit says not_written.
#include "host/commit.hpp"

namespace {

// The record locks: one byte per user number from 2^62 on, where no file's data reaches
// (records end below 2^26). A classic lock over the whole file covers them too, so a host
// that locks USER.LST while it changes it holds every door off.
constexpr uint64_t kLockBytesAt = uint64_t{1} << 62;

// How many times the file is opened again when the path was found to name another one.
constexpr int kMostReopens = 3;

// What a caller's transaction brings to the change under the lock.
struct RecordChange {
  const DropInfo& drop;
  uint64_t size_limit;
  const CommitHooks& hooks;
  UserRecord& record;
};

// Under the lock, on the file the path names: the fresh read, the decision, the write and
// the sync. When the write fails, is cut short or is not made durable, the record's old
// bytes are written back and synced.
CommitOutcome change_record(HostFile& file, void* context) {
  const auto& [drop, size_limit, hooks, record] = *static_cast<RecordChange*>(context);
  const uint64_t at = record_offset(drop);
  UserRecord fresh;
  if (!read_fresh(file, at, fresh.bytes, USER_RECORD_BYTES))
    return {CommitResult::not_written, file.error};
  UserRecord changed = fresh;
  if (!hooks.decide(changed, hooks.context)) {
    record = fresh;
    return {CommitResult::refused, 0};
  }
  if (at + USER_RECORD_BYTES > size_limit) return {CommitResult::not_written, 0};  // not tried
  if (overwrite_at(file, at, changed.bytes, USER_RECORD_BYTES) == USER_RECORD_BYTES &&
      sync_file(file)) {
    record = changed;
    return {CommitResult::committed, 0};
  }
  const int error = file.error;  // what failed, not what the undo may meet
  overwrite_at(file, at, fresh.bytes, USER_RECORD_BYTES);
  sync_file(file);
  return {CommitResult::not_written, error};
}

}  // namespace

// Each pass opens the file, takes the lock and looks; only a path found naming another file
// goes round again. The wait for the lock is one for the whole change, however often it
// opens the file.
CommitOutcome change_under_lock(const std::string& path, const ChangeLock& over,
                                bool (*pause)(int ms), const LockedChange& change, FileId& found) {
  int waited_ms = 0;
  for (int opens = 0; opens <= kMostReopens; ++opens) {
    HostFile file;
    switch (open_for_update(path, file)) {
      case OpenResult::opened:
        break;
      case OpenResult::missing:
        return {CommitResult::missing, file.error};
      case OpenResult::failed:
        return {CommitResult::not_written, file.error};
    }
    // Any lock over the span is waited for, in steps; the visit may end meanwhile.
    auto try_lock = [&] {
      return over.whole_file ? try_lock_whole_file(file)
                             : try_lock_byte(file, kLockBytesAt + over.user);
    };
    LockResult lock = try_lock();
    while (lock == LockResult::held && waited_ms < COMMIT_LOCK_WAIT_MS &&
           pause(COMMIT_LOCK_STEP_MS)) {
      waited_ms += COMMIT_LOCK_STEP_MS;
      lock = try_lock();
    }
    CommitOutcome outcome = {CommitResult::not_written, file.error};
    if (lock == LockResult::held) {
      outcome = {waited_ms < COMMIT_LOCK_WAIT_MS ? CommitResult::caller_gone : CommitResult::busy,
                 0};
    } else if (lock != LockResult::failed) {  // taken, or no lock is ever held there
      // The host may have put a new USER.LST in place while the door waited: the change goes
      // into the file the path names, never into one that is gone from it.
      switch (check_still_named(path, file)) {
        case PathCheck::same:
          found = file.id;
          outcome = change.change(file, change.context);
          break;
        case PathCheck::other:
          close_file(file);
          continue;
        case PathCheck::not_regular:
          outcome = {CommitResult::missing, file.error};
          break;
        case PathCheck::failed:
          outcome = {CommitResult::not_written, file.error};
          break;
      }
    }
    close_file(file);  // lets the lock go
    return outcome;
  }
  return {CommitResult::busy, 0};
}

CommitOutcome commit_record(const DropInfo& drop, uint64_t size_limit, const CommitHooks& hooks,
                            UserRecord& record, FileId& user_list) {
  RecordChange context{drop, size_limit, hooks, record};
  return change_under_lock(user_list_path(drop), {false, drop.user_number}, hooks.pause,
                           {change_record, &context}, user_list);
}
